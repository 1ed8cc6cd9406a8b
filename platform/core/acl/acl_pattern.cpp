// Pattern matching of the permission table: label globs and remote URL patterns.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/acl.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace platform::acl {
namespace {

using Token = Glob::Token;

// Labels may hold ill-formed UTF-8 (they are only compared); each bad part is one U+FFFD.
std::u32string decode(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    const text::Scalar scalar = text::next_scalar(s);
    out.push_back(scalar.value);
    s.remove_prefix(scalar.length);
  }
  return out;
}

Token token_of(Token::Kind kind) {
  Token token;
  token.kind = kind;
  return token;
}

bool token_matches(const Token& token, char32_t c) {
  switch (token.kind) {
    case Token::Kind::Literal: return token.literal == c;
    case Token::Kind::AnyOne: return true;
    case Token::Kind::Class: {
      bool in = false;
      for (const auto& [lo, hi] : token.ranges) in = in || (lo <= c && c <= hi);
      return in != token.negated;
    }
    case Token::Kind::AnyRun: break;
  }
  return false;
}

// Reads the class starting after '[' at pattern[i]; i ends after the closing ']'.
Result<Token> read_class(const std::u32string& pattern, std::size_t& i) {
  Token token;
  token.kind = Token::Kind::Class;
  if (i < pattern.size() && pattern[i] == U'!') {
    token.negated = true;
    ++i;
  }
  const std::size_t first = i;
  while (i < pattern.size() && (pattern[i] != U']' || i == first)) {
    const char32_t lo = pattern[i];
    if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
      const char32_t hi = pattern[i + 2];
      if (hi < lo) return Error{"reversed range in character class"};
      token.ranges.emplace_back(lo, hi);
      i += 3;
    } else {
      token.ranges.emplace_back(lo, lo);
      ++i;
    }
  }
  // "[]" is unclosed too: a ']' right after the '[' is a member.
  if (i >= pattern.size()) return Error{"unclosed character class"};
  ++i;  // ']'
  return token;
}

// Matches `subject_size` items against `pattern_size` pattern items, where `is_star(p)` says that
// pattern item p matches any run (the empty one too) and `item_matches(p, s)` whether the other
// pattern item p matches subject item s. Greedy, with a single backtrack point at the last star:
// linear enough for labels and paths.
template <class IsStar, class ItemMatches>
bool wildcard_match(std::size_t pattern_size, std::size_t subject_size, IsStar is_star,
                    ItemMatches item_matches) {
  std::size_t p = 0, s = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (s < subject_size) {
    if (p < pattern_size && is_star(p)) {
      star = p++;
      resume = s;
    } else if (p < pattern_size && item_matches(p, s)) {
      ++p;
      ++s;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern_size && is_star(p)) ++p;
  return p == pattern_size;
}

// '*' matches any run of bytes; everything else is literal.
bool star_match(std::string_view pattern, std::string_view subject) {
  return wildcard_match(
      pattern.size(), subject.size(), [&](std::size_t p) { return pattern[p] == '*'; },
      [&](std::size_t p, std::size_t s) { return pattern[p] == subject[s]; });
}

std::uint16_t effective_port(const url::Url& u) {
  if (u.port) return *u.port;
  return url::default_port(u.scheme).value_or(0);
}

}  // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
  const std::string quoted = "\"" + text::truncate_with_ellipsis(pattern, 80) + "\"";
  if (pattern.empty()) return Error{"empty label pattern"};
  if (!text::is_valid_utf8(pattern)) return Error{"label pattern is not valid UTF-8"};
  const std::u32string chars = decode(pattern);
  Glob glob;
  glob.text_ = std::string(pattern);
  for (std::size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i];
    if (c == U'*') {
      // Consecutive stars mean the same as one.
      if (glob.tokens_.empty() || glob.tokens_.back().kind != Token::Kind::AnyRun) {
        glob.tokens_.push_back(token_of(Token::Kind::AnyRun));
      }
      ++i;
    } else if (c == U'?') {
      glob.tokens_.push_back(token_of(Token::Kind::AnyOne));
      ++i;
    } else if (c == U'[') {
      ++i;
      auto token = read_class(chars, i);
      if (!token) return Error{"label pattern " + quoted + ": " + token.message()};
      glob.tokens_.push_back(std::move(token).value());
    } else {
      Token token;
      token.literal = c;
      glob.tokens_.push_back(std::move(token));
      ++i;
    }
  }
  return glob;
}

bool Glob::matches(std::string_view label) const {
  const std::u32string subject = decode(label);
  return wildcard_match(
      tokens_.size(), subject.size(), [&](std::size_t t) { return tokens_[t].kind == Token::Kind::AnyRun; },
      [&](std::size_t t, std::size_t s) { return token_matches(tokens_[t], subject[s]); });
}

Result<RemotePattern> RemotePattern::parse(std::string_view pattern) {
  const std::string quoted = "\"" + text::truncate_with_ellipsis(pattern, 120) + "\"";
  auto parsed = url::parse(pattern);
  if (!parsed) return Error{"remote URL pattern " + quoted + " is not a URL"};
  const url::Url& u = *parsed;
  if (u.scheme != "https" && u.scheme != "http") {
    return Error{"remote URL pattern " + quoted + " must be http or https"};
  }
  if (u.includes_credentials() || u.query || u.fragment) {
    return Error{"remote URL pattern " + quoted +
                 " must not carry a user name, password, query or fragment"};
  }
  if (!u.host) return Error{"remote URL pattern " + quoted + " has no host"};
  // A '*' survives host parsing as a plain domain character; it is not a wildcard here, and a
  // pattern that looks like one would silently match nothing real.
  if (url::serialize_host(*u.host).find('*') != std::string::npos) {
    return Error{"remote URL pattern " + quoted + " has a wildcard host; hosts must be exact"};
  }
  RemotePattern out;
  out.text_ = std::string(pattern);
  out.scheme_ = u.scheme;
  out.host_ = *u.host;
  out.port_ = effective_port(u);
  out.path_ = u.serialize_path();
  return out;
}

bool RemotePattern::matches(const url::Url& page) const {
  // Credentials in a page URL are refused here already; the commands' caller checks refuse
  // them again.
  if (page.includes_credentials() || !page.host) return false;
  return page.scheme == scheme_ && *page.host == host_ && effective_port(page) == port_ &&
         star_match(path_, page.serialize_path());
}

}  // namespace platform::acl
