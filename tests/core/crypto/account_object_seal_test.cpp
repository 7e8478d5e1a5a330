/*
 * Checks how account roots and pages are padded, sealed, validated and opened again. The tests
 * share one key derived from a fixed mnemonic, so a Node script given only that phrase can open
 * the same objects. Page plaintext passes through encode_account_page, which pads it, and then
 * seal_account_object, while seal_account_root takes a root straight to its sealed form. The
 * helpers that build pages of a chosen size let the tests land exactly on padding and size limits.
 * The last test also needs Node, protoc and a writable temporary directory.
 */
#include "core/crypto/account_object_seal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/identity/identity.hpp"
#include "p2p/util/hex.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

AccountStateKey phrase_key() {
  auto keypair = identity_keypair_from_mnemonic(kPhrase);
  EXPECT_TRUE(keypair);
  return derive_account_state_key(pchat_identity_secret(*keypair));
}

// The layout is index + 1, the smallest one that admits this index, because an index must stay
// below its layout. With the other fields fixed, value_bytes is the main control over the encoded
// size.
PageV1 page_with_value(std::uint32_t index, std::size_t value_bytes) {
  PageV1 page{index, index + 1, 7, {RecordV1{"grp/a", 3, 9, 100, false, Bytes(value_bytes, 0x5A)}}, 1'700'000'000, {}};
  return page;
}

// A page whose unpadded encoding is exactly `length` bytes, when one exists.
std::optional<PageV1> page_of_length(std::size_t length) {
  // The search may start 40 bytes below the target because everything besides the value encodes in
  // at most 40 bytes. A longer key or a second record in page_with_value would need a lower start,
  // or the match could be passed over.
  for (std::size_t value = length > 40 ? length - 40 : 0; value <= length; ++value) {
    auto page = page_with_value(0, value);
    if (protobuf_encoded_len(page) == length) return page;
  }
  // Some lengths cannot be hit, since one more value byte can also lengthen a protobuf length
  // prefix. Growing the value from 127 to 128 bytes, for example, adds two bytes to the encoding.
  return std::nullopt;
}

TEST(AccountObjectSealTest, OpeningChecksSizeAndVersionBeforeTheKey) {
  const auto key = phrase_key();
  // An empty plaintext leaves only the fixed overhead, so 30 bytes is the smallest object that can
  // open. The 29-byte case below is one short of it.
  auto empty = seal_account_object(key, AccountKeyKind::Root, 0, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 30u);
  EXPECT_EQ(open_account_object(key, AccountKeyKind::Root, 0, *empty), Bytes{});

  // The same 30 bytes of overhead separate the two limits: 1,048,546 plaintext bytes seal to
  // 1,048,576, and one more plaintext byte is refused when sealing.
  auto largest = seal_account_object(key, AccountKeyKind::Page, 2, Bytes(kAccountPlaintextMaxBytes, 1));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), kAccountObjectMaxBytes);
  EXPECT_TRUE(open_account_object(key, AccountKeyKind::Page, 2, *largest));
  EXPECT_EQ(seal_account_object(key, AccountKeyKind::Page, 2, Bytes(kAccountPlaintextMaxBytes + 1)).error(),
            RecordError::TooLarge);

  Bytes oversized = *largest;
  oversized.push_back(0);
  // The version and suite bytes are valid here, so the length alone causes the error.
  Bytes twenty_nine(29, 0);
  twenty_nine[0] = twenty_nine[1] = 0x01;
  struct OpenCase {
    const char* name;
    Bytes sealed;
    RecordError error;
  };
  // The expected errors pin the order of the checks. The size cap comes first, then the presence
  // of the two leading bytes, then version and suite, and the 30-byte minimum last. That is why
  // two bytes with version 2 give UnsupportedVersion, while 29 bytes with version 1 give
  // BadFormat.
  const OpenCase cases[] = {
      {"1,048,577 bytes", oversized, RecordError::TooLarge},
      {"1 byte", Bytes{0x01}, RecordError::BadFormat},
      {"29 bytes", twenty_nine, RecordError::BadFormat},
      {"version 2, 2 bytes", Bytes{0x02, 0x01}, RecordError::UnsupportedVersion},
      {"version 2, 40 bytes", [] { Bytes b(40, 0); b[0] = 2; b[1] = 1; return b; }(), RecordError::UnsupportedVersion},
      {"suite 2", Bytes{0x01, 0x02, 0, 0}, RecordError::UnsupportedVersion},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_account_object(key, AccountKeyKind::Page, 2, c.sealed).error(), c.error) << c.name;
  }

  // The kind and the page index are bound into the sealed object, so asking for another page or
  // for the root fails as Decrypt even with the right key.
  auto page3 = seal_account_object(key, AccountKeyKind::Page, 3, to_bytes("x"));
  EXPECT_EQ(open_account_object(key, AccountKeyKind::Page, 4, *page3).error(), RecordError::Decrypt);
  EXPECT_EQ(open_account_object(key, AccountKeyKind::Root, 0, *page3).error(), RecordError::Decrypt);
  // The index 3 passed here has no effect on a root. The kind still matters: the root does not
  // open as page 0.
  auto root = seal_account_object(key, AccountKeyKind::Root, 3, to_bytes("x"));
  EXPECT_TRUE(open_account_object(key, AccountKeyKind::Root, 0, *root)) << "the root carries no index";
  EXPECT_EQ(open_account_object(key, AccountKeyKind::Page, 0, *root).error(), RecordError::Decrypt);
  const auto other_key = derive_account_state_key(PchatSecret{});
  EXPECT_EQ(open_account_object(other_key, AccountKeyKind::Page, 3, *page3).error(), RecordError::Decrypt);
}

TEST(AccountObjectSealTest, PublishedObjectsComeOnlyInSizeClasses) {
  std::set<std::size_t> classes;
  // Ten classes run from 1,024 + 30 = 1,054 to 524,288 + 30 = 524,318 bytes. The eleventh is the
  // object limit itself, because a plaintext of 1,048,576 bytes plus the overhead would exceed it.
  for (std::size_t size = 1024; size <= 524'288; size *= 2) classes.insert(size + 30);
  classes.insert(kAccountObjectMaxBytes);

  const auto key = phrase_key();
  // The step grows with the value (0, 37, 83, 140 and so on), which covers small sizes closely and
  // large ones cheaply. The margin of 64 leaves room for the fields around the value.
  for (std::size_t value = 0; value < kAccountPlaintextMaxBytes - 64; value = value * 5 / 4 + 37) {
    auto plaintext = encode_account_page(page_with_value(1, value));
    ASSERT_TRUE(plaintext) << value;
    auto sealed = seal_account_object(key, AccountKeyKind::Page, 1, *plaintext);
    EXPECT_TRUE(classes.contains(sealed->size())) << value << " gave " << sealed->size();
  }
  for (std::size_t refs = 0; refs <= 1024; refs += 41) {
    // Revisions near INT64_MAX take nine varint bytes each, which makes the references long.
    // Layout 1024 keeps each index valid, as the last round holds 984 references.
    RootV1 root{INT64_MAX, 1024, {}, 1'700'000'000, {}};
    for (std::uint32_t i = 0; i < refs; ++i) root.pages.push_back(PageRef{i, INT64_MAX - i});
    auto sealed = seal_account_root(key, root);
    ASSERT_TRUE(sealed) << refs;
    EXPECT_TRUE(classes.contains(sealed->size())) << refs << " references gave " << sealed->size();
  }

  struct PadCase {
    std::size_t unpadded;
    std::size_t padded;
  };
  // Padding is a field of its own, with a tag byte, a length prefix and at least one byte of
  // content. From 1,000 bytes, 22 bytes of content fill the gap to 1,024. Gaps of 1 or 2 bytes are
  // too small, so 1,023 and 1,022 move up to 2,048. From 894 the gap is 130, which no padding
  // fits: 127 content bytes take 129 in all and 128 take 131.
  for (const auto& c : {PadCase{1000, 1024}, PadCase{1024, 1024}, PadCase{1023, 2048}, PadCase{1022, 2048},
                        PadCase{894, 2048}}) {
    const auto page = page_of_length(c.unpadded);
    ASSERT_TRUE(page) << c.unpadded;
    EXPECT_EQ(encode_account_page(*page)->size(), c.padded) << c.unpadded;
  }
  const auto too_big = page_of_length(kAccountPlaintextMaxBytes + 1);
  ASSERT_TRUE(too_big);
  EXPECT_EQ(encode_account_page(*too_big).error(), RecordError::TooLarge);
}

TEST(AccountObjectSealTest, RootAndPageRulesHoldWhenSealingAndOpening) {
  const auto key = phrase_key();
  struct RootCase {
    const char* name;
    RootV1 root;
    bool valid;
  };
  // A valid root has a layout from 1 to 1,024, and its page indexes are distinct and below that
  // layout. It may list fewer pages than the layout allows, or none.
  const RootCase roots[] = {
      {"layout 1 with page 0", {1, 1, {{0, 1}}, 0, {}}, true},
      {"layout 1,024 without pages", {1, 1024, {}, 0, {}}, true},
      {"layout 0", {1, 0, {}, 0, {}}, false},
      {"layout 1,025", {1, 1025, {}, 0, {}}, false},
      {"index equal to layout", {1, 4, {{4, 1}}, 0, {}}, false},
      {"index twice", {1, 4, {{1, 1}, {1, 2}}, 0, {}}, false},
  };
  for (const auto& c : roots) {
    auto sealed = seal_account_root(key, c.root);
    EXPECT_EQ(sealed.has_value(), c.valid) << c.name;
    if (!c.valid) {
      EXPECT_EQ(sealed.error(), RecordError::BadFormat) << c.name;
    }
    // encode_root_v1 and seal_account_object together bypass the checks in seal_account_root, so
    // an invalid root reaches open_account_root properly encrypted and its own validation has to
    // reject it.
    const auto written_anyway = seal_account_object(key, AccountKeyKind::Root, 0, encode_root_v1(c.root));
    auto opened = open_account_root(key, *written_anyway);
    EXPECT_EQ(opened.has_value(), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(*opened, c.root) << c.name;
    }
  }

  struct PageCase {
    const char* name;
    std::uint32_t own_index;
    std::uint32_t layout;
    bool valid;
  };
  // Each page is sealed and requested as page 3, so decryption succeeds in each case and only the
  // decoded fields can fail. Index 5 with layout 8 is consistent in itself, but it is not the page
  // that was asked for.
  const PageCase pages[] = {
      {"its own index", 3, 4, true},
      {"another index inside", 5, 8, false},
      {"index at the layout", 3, 3, false},
      {"layout 0", 3, 0, false},
      {"layout 1,025", 3, 1025, false},
  };
  for (const auto& c : pages) {
    PageV1 page = page_with_value(c.own_index, 3);
    page.layout = c.layout;
    // The test relies on encode_account_page accepting a layout that breaks the rules, so that the
    // BadFormat comes from opening.
    const auto sealed = seal_account_object(key, AccountKeyKind::Page, 3, *encode_account_page(page));
    auto opened = open_account_page(key, 3, *sealed);
    EXPECT_EQ(opened.has_value(), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(*opened, page) << c.name << ": the padding is dropped";
    } else {
      EXPECT_EQ(opened.error(), RecordError::BadFormat) << c.name;
    }
  }
  EXPECT_EQ(open_account_page(key, 3, Bytes{0x01, 0x01, 0}).error(), RecordError::BadFormat);
}

std::string protoc_decode_raw(ByteView bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("acct-object-" + std::to_string(::getpid()) + ".bin");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the shell command reads it. The process id in the name keeps test processes
  // running side by side apart.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Sending standard error into the pipe puts protoc's own message, or the shell's when protoc is
  // not found, into the failure text below.
  const std::string command = "protoc --decode_raw < '" + path.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  while (pipe != nullptr) {
    const auto count = std::fread(buffer, 1, sizeof buffer, pipe);
    if (count == 0) break;
    output.append(buffer, count);
  }
  // A pipe that never opened becomes status -1, so it fails the check below just as a non-zero
  // exit does.
  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0) << "protoc --decode_raw failed (is protobuf-compiler installed? scripts/install-deps):\n"
                       << output;
  return output;
}

TEST(AccountObjectSealTest, ARootAndAPageOpenInNodeFromThePhraseAloneAndReadInProtoc) {
  const auto key = phrase_key();
  const RootV1 root{1'700'000'000'123, 2, {{0, 41}, {1, 42}}, 1'700'000'000, {}};
  // The values cover awkward encodings: a 64-bit number with its top bit set, a negative
  // timestamp, and a deleted record with an empty value.
  const PageV1 page{1, 2, 42, {RecordV1{"profile/name", 9, 0xFEDCBA9876543210, 1'700'000'000, false, to_bytes("Ana")},
                               RecordV1{"grp/gone", 10, 1, -3, true, {}}},
                    1'700'000'001, {}};
  const auto sealed_root = *seal_account_root(key, root);
  const auto page_plaintext = *encode_account_page(page);
  const auto sealed_page = *seal_account_object(key, AccountKeyKind::Page, 1, page_plaintext);

  // The third input offers the sealed page 1 as page 0, so the script must refuse it. This shows
  // that it binds the index the same way.
  const std::vector<nlohmann::json> inputs = {
      {{"phrase", kPhrase}, {"kind", 0}, {"index", 0}, {"sealed", hex_encode(sealed_root)}},
      {{"phrase", kPhrase}, {"kind", 1}, {"index", 1}, {"sealed", hex_encode(sealed_page)}},
      {{"phrase", kPhrase}, {"kind", 1}, {"index", 0}, {"sealed", hex_encode(sealed_page)}},
  };
  const auto answers = testing::inbox_crypto_reference("open", inputs, "account_objects.mjs");
  ASSERT_TRUE(answers[0].contains("plaintext")) << answers[0].dump();
  ASSERT_TRUE(answers[1].contains("plaintext")) << answers[1].dump();
  EXPECT_TRUE(answers[2].contains("error")) << "a page opened under another index";
  EXPECT_EQ(answers[0]["plaintext"], hex_encode(*encode_account_root(root)));
  EXPECT_EQ(answers[1]["plaintext"], hex_encode(page_plaintext));

  const auto root_text = protoc_decode_raw(*hex_decode(answers[0]["plaintext"].get<std::string>()));
  // Nothing in the root above sets field 15, so the string found there is the padding.
  for (const char* line : {"1: 1700000000123", "2: 2", "3 {\n  1: 1\n  2: 42\n}", "4: 1700000000", "15: \""}) {
    EXPECT_NE(root_text.find(line), std::string::npos) << line << " in\n" << root_text;
  }
  const auto page_text = protoc_decode_raw(*hex_decode(answers[1]["plaintext"].get<std::string>()));
  // Raw decoding knows no schema, so the fixed 64-bit field prints as hex and the timestamp -3
  // prints as 2^64 - 3 = 18446744073709551613. Default values are left out: the live record has no
  // field 5 and the deleted one no field 6.
  for (const char* line : {"1: 1\n2: 2\n3: 42\n4 {\n  1: \"profile/name\"\n  2: 9\n  3: 0xfedcba9876543210\n  4: "
                           "1700000000\n  6: \"Ana\"\n}",
                           "  1: \"grp/gone\"\n  2: 10\n  3: 0x0000000000000001\n  4: 18446744073709551613\n  5: 1\n}",
                           "5: 1700000001"}) {
    EXPECT_NE(page_text.find(line), std::string::npos) << line << " in\n" << page_text;
  }
}

}  // namespace
}  // namespace corvetail::core
