/*
 * Parses minisign public key and signature files and checks signatures with libsodium. Both
 * parsers split the text into an exact number of lines and decode base64 lines into fixed layouts:
 * two algorithm bytes, an eight-byte key id, then the key or signature. They fill PublicKey and
 * Signature. verify requires matching key ids and checks the data signature, over either the data
 * or its 64-byte generic hash. It then checks the global signature over the signature bytes
 * followed by the trusted comment.
 */
#include "internal/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/base64.hpp"

namespace platform::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// minisign's own limits are 1 KiB for the untrusted and 8 KiB for the trusted comment; a file
// past this is not one of its files.
constexpr std::size_t kMaxFileBytes = 16 * 1024;

// With libsodium's 32-byte Ed25519 keys and 64-byte signatures, these layouts come to 42 and 74
// bytes.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;

// The lines of a minisign file: each ends with "\n" (a "\r" before it is dropped); the final
// line may lack its "\n". Exactly `count` lines, or nullopt.
std::optional<std::vector<std::string_view>> split_lines(std::string_view text, std::size_t count) {
  // The size cap is applied before any splitting, so an oversized file costs no line work.
  if (text.size() > kMaxFileBytes) return std::nullopt;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // When no '\n' remains, the rest is the final line. "a\r\nb" gives "a" and "b". "a\n" gives
    // one line, because nothing after the last '\n' adds a line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Stops as soon as there is one line too many, without reading the rest.
    if (lines.size() > count) return std::nullopt;
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

bool has_control_byte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Only a tab is allowed below 0x20. DEL and bytes from 0x80 up are not counted as control
    // bytes here.
    return u < 0x20 && c != '\t';
  });
}

// The base64 line decoded; nullopt unless it is canonical base64 of exactly `size` bytes.
std::optional<std::string> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = base64::decode(line);
  // A length check rejects payloads that decode cleanly but are shorter or longer than the layout.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies exactly N bytes. Callers pass slices cut from buffers whose length decode_exact fixed,
  // so each slice is N long.
  std::memcpy(out.data(), bytes.data(), N);
}

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

Result<void> sodium_ready() {
  // sodium_init is safe to call from several threads and more than once.
  static const int status = sodium_init();
  if (status < 0) return fail("The signature library could not start");
  return {};
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
  std::string decoded;
  // Text without the untrusted prefix is read as the base64 of a whole key file. It is decoded
  // into `decoded`, and `text` then views that buffer for the rest of the function.
  if (!text.starts_with(kUntrustedPrefix)) {
    auto file = base64::decode(text);
    if (!file) return fail("The public key is neither a minisign key file nor its base64");
    decoded = std::move(*file);
    text = decoded;
  }
  auto lines = split_lines(text, 2);
  // The first line must be the untrusted comment, free of control bytes. The second line carries
  // the key.
  if (!lines || !(*lines)[0].starts_with(kUntrustedPrefix) || has_control_byte((*lines)[0])) {
    return fail("The public key is not a minisign key file");
  }
  auto bytes = decode_exact((*lines)[1], kPublicKeyBytes);
  if (!bytes) return fail("The public key line is not the base64 of a minisign key");
  if (!bytes->starts_with("Ed")) return fail("The public key is not an Ed25519 minisign key");
  PublicKey key;
  // Bytes 2 to 9 are the key id and bytes 10 to 41 the raw key.
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10));
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text, 4);
  if (!lines) return fail("The signature is not a minisign signature file");
  const auto untrusted = (*lines)[0];
  const auto encoded = (*lines)[1];
  const auto trusted = (*lines)[2];
  const auto global = (*lines)[3];
  if (!untrusted.starts_with(kUntrustedPrefix) || has_control_byte(untrusted)) {
    return fail("The signature file has no untrusted comment line");
  }
  auto bytes = decode_exact(encoded, kSignatureBytes);
  if (!bytes) return fail("The signature line is not the base64 of a minisign signature");
  Signature signature;
  // "ED" means the data was hashed before signing. "Ed" means the data itself was signed.
  if (bytes->starts_with("ED")) {
    signature.algorithm = Algorithm::Prehashed;
  } else if (bytes->starts_with("Ed")) {
    signature.algorithm = Algorithm::Legacy;
  } else {
    return fail("The signature uses an unknown algorithm");
  }
  copy_into(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(signature.signature, std::string_view(*bytes).substr(10));
  if (!trusted.starts_with(kTrustedPrefix) || has_control_byte(trusted)) {
    return fail("The signature file has no trusted comment line");
  }
  // The comment is kept without its prefix, because the global signature covers exactly this text.
  signature.trusted_comment = std::string(trusted.substr(kTrustedPrefix.size()));
  // The fourth line is a bare 64-byte signature, with no algorithm bytes or key id.
  auto global_bytes = decode_exact(global, crypto_sign_BYTES);
  if (!global_bytes) return fail("The global signature is not the base64 of a signature");
  copy_into(signature.global_signature, *global_bytes);
  return signature;
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (auto ready = sodium_ready(); !ready) return ready;
  // Differing key ids fail before any cryptographic work is done.
  if (signature.key_id != key.key_id) return fail("The signature was made with another key");

  int status = 0;
  if (signature.algorithm == Algorithm::Prehashed) {
    // Prehashed signatures cover an unkeyed 64-byte generic hash of the data rather than the data
    // itself.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    static_assert(crypto_generichash_BYTES_MAX == 64);
    if (crypto_generichash(digest.data(), digest.size(), bytes_of(data), data.size(), nullptr, 0) != 0) {
      return fail("The data could not be hashed");
    }
    status = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    status = crypto_sign_verify_detached(signature.signature.data(), bytes_of(data), data.size(), key.key.data());
  }
  if (status != 0) return fail("The signature does not match the data");

  // The global signature binds the trusted comment to this signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes_of(signed_comment), signed_comment.size(),
                                  key.key.data()) != 0) {
    return fail("The trusted comment's signature does not match");
  }
  return {};
}

}  // namespace platform::minisign
