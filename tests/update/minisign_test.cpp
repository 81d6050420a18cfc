// Signatures made by Debian's minisign, checked by our verifier.
#include "update/minisign.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "update/signer.h"

namespace kivo_desktop::update {
namespace {

using kivo_test::TestKey;

// Copies text into the byte vector that verify_signature takes as the signed data.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Splits at each newline and drops the newline. A trailing newline adds no empty last line, and a
// last line without one is still kept. Example: "a\nb\n" stops when start reaches 4, the size, and
// gives {"a","b"}. "a\nb" takes npos at "b" and breaks, giving the same two lines.
std::vector<std::string> lines_of(std::string_view file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    auto nl = file.find('\n', start);
    lines.emplace_back(file.substr(start, nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string line_of(std::string_view file, std::size_t index) { return lines_of(file).at(index); }

// Replaces line `index` (0-based) of a signature file.
std::string with_line(std::string_view file, std::size_t index, std::string_view line) {
  auto lines = lines_of(file);
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The keys and the installer file are made once for the whole suite, because each key needs a run
// of the minisign tool. The static objects live until TearDownTestSuite, which frees them in the
// reverse order of creation.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new kivo_test::TempHome();
    key_ = new TestKey(kivo_test::make_key(home_->root(), "main"));
    other_ = new TestKey(kivo_test::make_key(home_->root(), "other"));
    data_ = "#!/bin/sh\necho installer\n" + std::string(100'000, 'x');
    kivo_test::write_file(home_->root() / "installer", data_);
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete home_;
  }
  // Parses the main key again on every call. The dereference relies on the key parsing, which
  // ReadsPublicKeys checks on its own.
  static PublicKey key() { return *parse_public_key(key_->public_base64); }

  static inline kivo_test::TempHome* home_ = nullptr;
  static inline TestKey* key_ = nullptr;
  static inline TestKey* other_ = nullptr;
  static inline std::string data_;
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignatures) {
  auto file = home_->root() / "installer";
  // Both forms must verify: the prehashed one and the legacy one, which signs the data itself.
  // Each signature is then retried with every "\n" turned into "\r\n".
  for (bool legacy : {false, true}) {
    auto sig = kivo_test::sign(
        *key_, file, {.legacy = legacy, .trusted_comment = "release 2.0.0", .version = ""});
    EXPECT_TRUE(verify_signature(key(), bytes_of(data_), sig)) << "legacy=" << legacy;
    // Windows line ends in a signature file change nothing.
    std::string crlf;
    for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(verify_signature(key(), bytes_of(data_), crlf));
  }
}

TEST_F(Minisign, RefusesWhatDoesNotMatch) {
  auto file = home_->root() / "installer";
  const std::string good = kivo_test::sign(
      *key_, file, {.legacy = false, .trusted_comment = "release 2.0.0", .version = ""});
  const std::string legacy =
      kivo_test::sign(*key_, file, {.legacy = true, .trusted_comment = "", .version = ""});
  const std::string by_other = kivo_test::sign(*other_, file);
  std::string tampered = data_;
  // Flipping the lowest bit of the middle byte keeps the length but changes the content, so only
  // the signature check can notice.
  tampered[tampered.size() / 2] ^= 1;
  // The global signature of the good file, under a changed trusted comment.
  std::string altered_comment = with_line(good, 2, "trusted comment: release 9.9.9");
  // The file signature with another algorithm tag.
  auto sig_raw = *base64_decode(line_of(good, 1));
  auto relabel = [&](char a, char b) {
    auto r = sig_raw;
    r[0] = static_cast<std::uint8_t>(a);
    r[1] = static_cast<std::uint8_t>(b);
    return with_line(good, 1,
                     kivo_test::base64({reinterpret_cast<const char*>(r.data()), r.size()}));
  };
  std::string unknown_algorithm = relabel('E', 'x');
  std::string relabelled = relabel('E', 'd');  // a prehashed signature presented as a plain one

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    std::string error;
  } cases[] = {
      {"tampered bytes", tampered, good, "The update's signature does not match the installer"},
      {"tampered bytes, legacy", tampered, legacy,
       "The update's signature does not match the installer"},
      {"another key", data_, by_other,
       "The update was signed with another key (key id " +
           key_id_text(parse_public_key(other_->public_base64)->key_id) + ", expected " +
           key_id_text(key().key_id) + ")"},
      {"trusted comment altered", data_, altered_comment,
       "The update's trusted comment does not match its signature"},
      {"unknown algorithm", data_, unknown_algorithm,
       "The update's signature uses an unsupported algorithm"},
      {"prehashed relabelled as legacy", data_, relabelled,
       "The update's signature does not match the installer"},
      {"empty", data_, "", "The update's signature is not a minisign signature"},
      {"garbage", data_, "not a signature\nat all\n",
       "The update's signature is not a minisign signature"},
      {"no trusted comment line", data_, with_line(good, 2, "comment: x"),
       "The update's signature is not a minisign signature"},
      {"short global signature", data_, with_line(good, 3, "AAAA"),
       "The update's signature has no valid trusted comment signature"},
  };
  // Each case is checked against the main key. The case name is attached to each assertion so a
  // failing row can be found.
  for (const auto& c : cases) {
    auto r = verify_signature(key(), bytes_of(c.data), c.signature);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

// The cases show what makes a signature count for a version: a "version:" token that stands on its
// own in the trusted comment and names exactly that version. A tab before the token and trailing
// spaces are accepted. A longer or shorter version, a space after the colon, another letter case,
// the token glued inside another word, or no token at all are refused. minisign's default comment
// names none.
TEST_F(Minisign, ASignatureIsForTheVersionItsTrustedCommentNames) {
  auto file = home_->root() / "installer";
  struct Case {
    std::string comment;  // empty: minisign's default
    const char* version;
    bool accepted;
  } cases[] = {
      {"timestamp:1765000000 file:kivo-review-2.0.0-installer version:2.0.0", "2.0.0", true},
      {"version:2.0.0", "2.0.0", true},
      {"release\tversion:2.0.0-rc.1+b7  ", "2.0.0-rc.1+b7", true},
      {"timestamp:1765000000 file:kivo-review-1.9.0-installer version:1.9.0", "2.0.0", false},
      {"version:2.0.0-rc.1", "2.0.0", false},
      {"version:2.0.0", "2.0.0-rc.1", false},
      {"version:2.0.01", "2.0.0", false},
      {"version: 2.0.0", "2.0.0", false},
      {"file:kivo-version:2.0.0", "2.0.0", false},
      {"Version:2.0.0", "2.0.0", false},
      {"release 2.0.0", "2.0.0", false},
      {"", "2.0.0", false},
  };
  for (const auto& c : cases) {
    auto sig = kivo_test::sign(*key_, file,
                               {.legacy = false, .trusted_comment = c.comment, .version = ""});
    // The version rule is checked on the parsed signature alone, with no installer bytes involved.
    auto parsed = parse_signature(key(), sig);
    ASSERT_TRUE(parsed) << parsed.error();
    auto r = check_signed_version(*parsed, c.version);
    EXPECT_EQ(bool(r), c.accepted) << c.comment;
    // The refusal text is compared only when a refusal was both expected and returned. A wrong
    // acceptance is already reported by the check above.
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error(), "The update's signature is not for version " + std::string(c.version) +
                               ": its trusted comment does not name version:" + c.version);
    }
  }
}

// A public-key file is a comment line followed by the key line. The updater takes the Base64 of
// the whole file, so parsing that form must succeed.
TEST_F(Minisign, ReadsPublicKeys) {
  auto text = kivo_test::read_file(key_->public_file);
  auto parsed = parse_public_key(key_->public_base64);
  ASSERT_TRUE(parsed) << parsed.error();
  // The comment line names the key id; minisign drops its leading zeros.
  auto id_text = key_id_text(parsed->key_id);
  // Drops leading zeros but always keeps the last character. find_first_not_of gives npos for all
  // zeros, and the min with size-1 stops it there. Example: "00ab" loses 2 characters and becomes
  // "ab"; "0000" loses 3 and becomes "0".
  id_text.erase(0, std::min(id_text.find_first_not_of('0'), id_text.size() - 1));
  EXPECT_NE(text.find("minisign public key " + id_text + "\n"), std::string::npos) << text;
  EXPECT_LE(key_->public_base64.size(), 152u);  // shorter when the key id starts with zeros

  // The key line decodes to bytes that begin with the algorithm tag. Setting its first byte to 'X'
  // keeps valid Base64 but names no known algorithm.
  auto key_line = text.substr(text.find('\n') + 1);
  auto raw = *base64_decode(key_line);
  raw[0] = 'X';
  std::string wrong_tag = text.substr(0, text.find('\n') + 1) +
                          kivo_test::base64({reinterpret_cast<char*>(raw.data()), raw.size()}) +
                          "\n";
  // These inputs are either no Base64 at all or Base64 of something other than a public-key file,
  // so each must fail to parse.
  const char* bad[] = {"", "!!!!", "dGV4dA==", "AAAA="};
  for (const char* b : bad) EXPECT_FALSE(parse_public_key(b)) << b;
  EXPECT_FALSE(parse_public_key(kivo_test::base64(wrong_tag)));
  // The key line alone lacks the comment line. Parsing requires the whole file's form.
  EXPECT_FALSE(parse_public_key(kivo_test::base64(key_line)));  // the key line alone
}

// Whitespace around the text is accepted. Whitespace inside it is refused, as are an incomplete
// last group, padding in the wrong place or followed by data, and any character outside the
// alphabet.
TEST(Base64, DecodesStrictly) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"", ""},           {"TQ==", "M"},     {"TWE=", "Ma"},         {"TWFu", "Man"},
      {" TWFu\n", "Man"}, {"TWF", nullptr},  {"T===", nullptr},      {"TQ=a", nullptr},
      {"TW=u", nullptr},  {"TW*u", nullptr}, {"TWFu TWFu", nullptr},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.in);
    if (!c.out) {
      EXPECT_FALSE(r) << c.in;
      continue;
    }
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(std::string(r->begin(), r->end()), c.out) << c.in;
  }
}

}  // namespace
}  // namespace kivo_desktop::update
