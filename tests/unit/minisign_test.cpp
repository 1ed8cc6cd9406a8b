// Keys and signatures made by the real `minisign` tool, verified by our reader.
#include "internal/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base64.hpp"
#include "scratch_dir.hpp"

namespace {

namespace minisign = platform::minisign;
using vemra::testing::read_bytes;
using vemra::testing::run_program;
using vemra::testing::ScratchDir;
using vemra::testing::write_bytes;

// Two key pairs, one data file and its signatures in both forms, made once for the suite.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    const auto& d = dir_->path();
    ASSERT_EQ(run_program({"minisign", "-G", "-W", "-p", "k.pub", "-s", "k.key"}, d), 0) << "minisign missing?";
    ASSERT_EQ(run_program({"minisign", "-G", "-W", "-p", "other.pub", "-s", "other.key"}, d), 0);
    write_bytes(d / "data", "release archive bytes\n");
    ASSERT_EQ(run_program({"minisign", "-S", "-s", "k.key", "-m", "data", "-x", "hashed.minisig"}, d), 0);
    ASSERT_EQ(run_program({"minisign", "-S", "-l", "-s", "k.key", "-m", "data", "-x", "legacy.minisig", "-t",
                           "legacy form"},
                          d),
              0);
    ASSERT_EQ(run_program({"minisign", "-S", "-s", "other.key", "-m", "data", "-x", "other.minisig"}, d), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const char* name) { return read_bytes(dir_->path() / name); }
  static minisign::PublicKey key(const char* name) {
    auto parsed = minisign::parse_public_key(file(name));
    EXPECT_TRUE(parsed) << parsed.message();
    return parsed ? *parsed : minisign::PublicKey{};
  }
  static minisign::Signature signature(const std::string& text) {
    auto parsed = minisign::parse_signature(text);
    EXPECT_TRUE(parsed) << parsed.message();
    return parsed ? *parsed : minisign::Signature{};
  }
  static bool verifies(const std::string& key_text, const std::string& sig_text, const std::string& data) {
    auto k = minisign::parse_public_key(key_text);
    auto s = minisign::parse_signature(sig_text);
    return k && s && minisign::verify(*k, *s, data).ok();
  }

  static inline ScratchDir* dir_ = nullptr;
};

TEST_F(Minisign, VerifiesPrehashedAndLegacySignatures) {
  const struct {
    const char* file;
    minisign::Algorithm algorithm;
    const char* trusted_comment_start;
  } cases[] = {
      {"hashed.minisig", minisign::Algorithm::Prehashed, "timestamp:"},
      {"legacy.minisig", minisign::Algorithm::Legacy, "legacy form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto sig = signature(file(c.file));
    EXPECT_EQ(sig.algorithm, c.algorithm);
    EXPECT_TRUE(sig.trusted_comment.starts_with(c.trusted_comment_start)) << sig.trusted_comment;
    auto verified = minisign::verify(key("k.pub"), sig, file("data"));
    EXPECT_TRUE(verified) << verified.message();
  }
}

TEST_F(Minisign, PublicKeyReadsFromFileTextAndFromItsBase64) {
  const std::string text = file("k.pub");
  auto from_text = minisign::parse_public_key(text);
  auto from_base64 = minisign::parse_public_key(platform::base64::encode(text));
  ASSERT_TRUE(from_text);
  ASSERT_TRUE(from_base64) << from_base64.message();
  EXPECT_EQ(from_text->key, from_base64->key);
  EXPECT_EQ(from_text->key_id, from_base64->key_id);
  EXPECT_NE(from_text->key_id, key("other.pub").key_id);
}

TEST_F(Minisign, RefusesWhatTheKeyDidNotSign) {
  const std::string data = file("data");
  const std::string hashed = file("hashed.minisig");
  const std::string legacy = file("legacy.minisig");
  // The trusted comment is covered by the global signature only.
  std::string comment_edited = hashed;
  comment_edited.replace(comment_edited.find("\ntrusted comment: ") + 18, 1, "X");
  std::string legacy_comment_edited = legacy;
  legacy_comment_edited.replace(legacy_comment_edited.find("legacy form"), 6, "LEGACY");

  struct Case {
    const char* name;
    std::string key;
    std::string sig;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"data changed (prehashed)", file("k.pub"), hashed, data + "x"},
      {"data changed (legacy)", file("k.pub"), legacy, data.substr(1)},
      {"empty data", file("k.pub"), hashed, ""},
      {"verified with another key", file("other.pub"), hashed, data},
      {"signed by another key", file("k.pub"), file("other.minisig"), data},
      {"trusted comment edited", file("k.pub"), comment_edited, data},
      {"legacy trusted comment edited", file("k.pub"), legacy_comment_edited, data},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verifies(c.key, c.sig, c.data));
  }
}

TEST_F(Minisign, KeyIdAndKeyMustBothMatch) {
  const std::string data = file("data");
  const auto sig = signature(file("hashed.minisig"));

  auto other_key_with_our_id = key("other.pub");
  other_key_with_our_id.key_id = key("k.pub").key_id;
  EXPECT_FALSE(minisign::verify(other_key_with_our_id, sig, data));

  auto our_key_with_other_id = key("k.pub");
  our_key_with_other_id.key_id[0] ^= 1;
  auto refused = minisign::verify(our_key_with_other_id, sig, data);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.message().find("another key"), std::string::npos) << refused.message();

  auto global_flipped = sig;
  global_flipped.global_signature[10] ^= 0x20;
  EXPECT_FALSE(minisign::verify(key("k.pub"), global_flipped, data));
}

// Any change after the untrusted comment either breaks parsing or breaks verification.
TEST_F(Minisign, EveryChangedByteOfTheSignedLinesIsCaught) {
  const std::string pub = file("k.pub");
  const std::string data = file("data");
  for (const char* name : {"hashed.minisig", "legacy.minisig"}) {
    const std::string original = file(name);
    ASSERT_TRUE(verifies(pub, original, data));
    for (std::size_t i = original.find('\n') + 1; i < original.size(); ++i) {
      std::string changed = original;
      changed[i] = static_cast<char>(changed[i] ^ 0x01);
      ASSERT_FALSE(verifies(pub, changed, data)) << name << " byte " << i;
    }
  }
}

TEST_F(Minisign, TruncatedOrMalformedFilesAreRefused) {
  const std::string sig = file("hashed.minisig");
  const std::string pub = file("k.pub");
  // Cut anywhere except before the final line feed: never a signature or a key.
  for (std::size_t n = 0; n + 1 < sig.size(); ++n) {
    ASSERT_FALSE(minisign::parse_signature(sig.substr(0, n))) << "signature cut at " << n;
  }
  for (std::size_t n = 0; n + 1 < pub.size(); ++n) {
    ASSERT_FALSE(minisign::parse_public_key(pub.substr(0, n))) << "key cut at " << n;
  }
  EXPECT_TRUE(minisign::parse_signature(sig.substr(0, sig.size() - 1))) << "final line feed is optional";

  const auto line = [](const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  };
  const std::string sig_bytes = *platform::base64::decode(line(sig, 1));
  const auto with_line = [&](int index, const std::string& replacement) {
    std::string lines[4] = {line(sig, 0), line(sig, 1), line(sig, 2), line(sig, 3)};
    lines[index] = replacement;
    return lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n";
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> signatures = {
      {"empty", ""},
      {"garbage", "not a signature at all"},
      {"binary", std::string("\0\xff\x01untrusted comment: \n", 23)},
      {"a key file", pub},
      {"extra line", sig + "trailing\n"},
      {"blank line at end", sig + "\n"},
      {"no untrusted comment prefix", with_line(0, "comment: x")},
      {"control byte in comment", with_line(0, "untrusted comment: a\x01")},
      {"no trusted comment prefix", with_line(2, "trusted: x")},
      {"signature line not base64", with_line(1, "!!!!")},
      {"signature line with a space", with_line(1, line(sig, 1) + " ")},
      {"signature too short", with_line(1, platform::base64::encode(sig_bytes.substr(0, 73)))},
      {"signature too long", with_line(1, platform::base64::encode(sig_bytes + "x"))},
      {"unknown algorithm", with_line(1, platform::base64::encode("EX" + sig_bytes.substr(2)))},
      {"global signature too short", with_line(3, line(sig, 3).substr(0, 84))},
      {"oversized", with_line(2, "trusted comment: " + std::string(20000, 'a'))},
  };
  for (const auto& c : signatures) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(minisign::parse_signature(c.text));
  }

  const std::string key_bytes = *platform::base64::decode(line(pub, 1));
  const std::vector<Case> keys = {
      {"empty", ""},
      {"garbage", "RWQ garbage"},
      {"base64 of garbage", platform::base64::encode("hello")},
      {"base64 with a line feed", platform::base64::encode(pub) + "\n"},
      {"a signature file", sig},
      {"key line only", line(pub, 1)},
      {"wrong algorithm", line(pub, 0) + "\n" + platform::base64::encode("Xd" + key_bytes.substr(2)) + "\n"},
      {"key too short", line(pub, 0) + "\n" + platform::base64::encode(key_bytes.substr(0, 41)) + "\n"},
  };
  for (const auto& c : keys) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(minisign::parse_public_key(c.text));
  }
}

// The committed test key signs the test build's releases; its public half is what the test
// build's settings hold (as base64 of the file).
TEST_F(Minisign, CommittedTestKeyPairSignsAndVerifies) {
  const auto d = dir_->path();
  write_bytes(d / "release", "release made with the committed key");
  ASSERT_EQ(run_program({"minisign", "-S", "-s", VEMRA_SOURCE_DIR "/tests/ca/update.key", "-m", "release", "-x",
                         "release.minisig"},
                        d),
            0);
  const std::string pub = read_bytes(VEMRA_SOURCE_DIR "/tests/ca/update.pub");
  EXPECT_EQ(platform::base64::encode(pub).size(), 152u);
  EXPECT_TRUE(verifies(platform::base64::encode(pub), read_bytes(d / "release.minisig"), read_bytes(d / "release")));
  EXPECT_FALSE(verifies(pub, file("hashed.minisig"), file("data")));
}

}  // namespace
