// Inbox items: their size ladders, what tampering gives, and the same items sealed and opened
// by the outside reference (tests/inbox_crypto: @noble/post-quantum and node:crypto).
#include "core/crypto/inbox_item.hpp"

#include <gtest/gtest.h>

#include "p2p/util/hex.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"

namespace corvetail::core {
namespace {

std::array<std::uint8_t, 32> seed_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return seed;
}

// Built once on first use and shared by the tests. The fixed seed lets the reference rebuild the
// same key from its hex form.
const XWingSecretKey& inbox_key() {
  static const XWingSecretKey key = XWingSecretKey::from_seed(seed_of(0x11));
  return key;
}

// Bytes run 3, 10, 17 and so on, and repeat only after 256, so a shifted or shortened record does
// not compare equal by accident.
Bytes record_of(std::size_t size) {
  Bytes record(size);
  for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return record;
}

// Picks the tag that belongs to the kind, as the opener does from the kind byte. A failure is
// recorded and gives an empty item.
Bytes sealed(ByteView record, InboxItemKind kind = InboxItemKind::Request) {
  const std::string_view tag = kind == InboxItemKind::Request ? inbox_item_tag::request : inbox_item_tag::accept;
  auto item = seal_inbox_item(static_cast<std::uint8_t>(kind), tag, inbox_key().public_key(), record);
  EXPECT_TRUE(item) << (item ? "" : record_error_text(item.error()));
  return item ? *item : Bytes{};
}

PchatResult<OpenedItem> opened(ByteView item) { return open_inbox_item(inbox_key(), item); }

TEST(InboxItem, SealSizeLadder) {
  // The fixed cost is 1,150 bytes: kind, suite, 1,088 of ML-KEM ciphertext, 32 of X25519, a
  // 12-byte nonce and a 16-byte tag. The largest record is therefore 16,384 - 1,150 = 15,234
  // bytes.
  EXPECT_EQ(sealed({}).size(), 1150u);
  EXPECT_EQ(sealed(record_of(15'234)).size(), 16'384u);
  const auto too_large = seal_inbox_item(1, inbox_item_tag::request, inbox_key().public_key(), record_of(15'235));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), RecordError::TooLarge);
}

TEST(InboxItem, SealRefusesKeysThatReachNoOne) {
  const ByteView good = inbox_key().public_key();
  Bytes unreduced(good.begin(), good.end());
  // ML-KEM packs its numbers in 12 bits, the first in byte 0 and the low half of byte 1. Setting
  // those bits gives 4,095, above the largest allowed value of 3,328.
  unreduced[0] = 0xff;
  unreduced[1] |= 0x0f;
  // The last 32 of the 1,216 key bytes are the X25519 part. A zero point gives a zero shared
  // secret whatever the sender's own key is, so it has an error of its own.
  Bytes low_order(good.begin(), good.end());
  std::fill(low_order.end() - 32, low_order.end(), 0);
  struct Case {
    const char* name;
    Bytes key;
    RecordError error;
  };
  const Case cases[] = {
      {"1,215 bytes", Bytes(good.begin(), good.end() - 1), RecordError::BadFormat},
      {"1,217 bytes", [&] { Bytes k(good.begin(), good.end()); k.push_back(0); return k; }(), RecordError::BadFormat},
      {"ML-KEM value of 4,095", unreduced, RecordError::BadFormat},
      {"X25519 part of zeros", low_order, RecordError::WeakKem},
  };
  for (const Case& c : cases) {
    const auto item = seal_inbox_item(1, inbox_item_tag::request, c.key, record_of(10));
    ASSERT_FALSE(item) << c.name;
    EXPECT_EQ(item.error(), c.error) << c.name;
  }
  // The size is checked first: an oversized record with a bad key is still too large.
  const auto both = seal_inbox_item(1, inbox_item_tag::request, cases[0].key, record_of(15'235));
  EXPECT_EQ(both.error(), RecordError::TooLarge);
}

TEST(InboxItem, OpenSizeLadder) {
  const Bytes largest = sealed(record_of(15'234));
  ASSERT_EQ(largest.size(), 16'384u);
  const auto opened_largest = opened(largest);
  ASSERT_TRUE(opened_largest);
  EXPECT_EQ(opened_largest->record, record_of(15'234));
  const auto opened_empty = opened(sealed({}));
  ASSERT_TRUE(opened_empty);
  EXPECT_TRUE(opened_empty->record.empty());

  // The guards let the same helper make items too short to hold a kind or a suite byte.
  auto with = [](std::size_t size, std::uint8_t kind, std::uint8_t suite) {
    Bytes item(size, 0);
    if (size > 0) item[0] = kind;
    if (size > 1) item[1] = suite;
    return item;
  };
  struct Case {
    const char* name;
    Bytes item;
    RecordError error;
  };
  // The cases fix the order of checks: the upper limit comes before the kind, and the kind before
  // the lower limit, so 1,149 bytes are BadFormat for kind 1 but UnsupportedVersion for kind 3.
  // The last case has a valid header and length and fails only in the cryptography.
  const Case cases[] = {
      {"16,385 bytes with a wrong kind", with(16'385, 9, 1), RecordError::TooLarge},
      {"empty", {}, RecordError::BadFormat},
      {"one byte", with(1, 1, 1), RecordError::BadFormat},
      {"1,149 bytes of kind 1", with(1'149, 1, 1), RecordError::BadFormat},
      {"1,149 bytes of kind 3", with(1'149, 3, 1), RecordError::UnsupportedVersion},
      {"kind 0", with(1'150, 0, 1), RecordError::UnsupportedVersion},
      {"suite 2", with(1'150, 1, 2), RecordError::UnsupportedVersion},
      {"1,150 zero bytes of kind 2", with(1'150, 2, 1), RecordError::Decrypt},
  };
  for (const Case& c : cases) {
    const auto result = opened(c.item);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// Any changed byte, the kind byte included, leaves an item that does not open; so does an
// X25519 part that gives zeros and an item for another inbox.
TEST(InboxItem, TamperedItemsGiveDecrypt) {
  const Bytes item = sealed(record_of(200));
  ASSERT_TRUE(opened(item));
  // The edges of the parts: 2 and 1089 bound the ML-KEM ciphertext, 1121 ends the X25519 part,
  // 1122 and 1133 bound the nonce, 1134 starts the encrypted record, and the last byte belongs to
  // the tag. Byte 1121 is the subtle one: X25519 ignores its top bit, and the item fails only
  // because X-Wing also hashes those 32 bytes into the key.
  const std::size_t positions[] = {2, 600, 1089, 1121, 1122, 1133, 1134, 1200, item.size() - 1};
  for (std::size_t position : positions) {
    Bytes changed = item;
    changed[position] ^= 0x80;
    const auto result = opened(changed);
    ASSERT_FALSE(result) << "byte " << position;
    // ML-KEM answers a changed ciphertext with a different secret, not an error, so the damage
    // shows only when the record is decrypted.
    EXPECT_EQ(result.error(), RecordError::Decrypt) << "byte " << position;
  }
  Bytes kind_changed = item;
  // 2 is a kind the opener knows, so the item passes the header checks and fails under the other
  // kind's tag.
  kind_changed[0] = 2;
  EXPECT_EQ(opened(kind_changed).error(), RecordError::Decrypt);
  Bytes low_order = item;
  // Zeroes the X25519 part, bytes 1090 to 1121. Opening reports plain Decrypt here, where sealing
  // to such a key reports WeakKem.
  std::fill(low_order.begin() + 1090, low_order.begin() + 1122, 0);
  EXPECT_EQ(opened(low_order).error(), RecordError::Decrypt);
  const XWingSecretKey other = XWingSecretKey::from_seed(seed_of(0x22));
  EXPECT_EQ(open_inbox_item(other, item).error(), RecordError::Decrypt);
}

TEST(InboxItem, TwoSealsDifferAndTheTagBindsTheKind) {
  const Bytes record = record_of(64);
  const Bytes first = sealed(record, InboxItemKind::Accept);
  const Bytes second = sealed(record, InboxItemKind::Accept);
  // Sealing draws new randomness each time, so equal records for the same inbox do not give equal
  // items.
  EXPECT_NE(first, second);
  for (const Bytes* item : {&first, &second}) {
    const auto result = opened(*item);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, InboxItemKind::Accept);
    EXPECT_EQ(result->record, record);
  }
  // Sealed as a request under the acceptance tag: the opener takes the request tag from the
  // kind byte and the item does not open.
  const auto mixed = seal_inbox_item(1, inbox_item_tag::accept, inbox_key().public_key(), record);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(opened(*mixed).error(), RecordError::Decrypt);
}

// Items sealed by the reference open here, ours open there, for both kinds and the edge sizes.
TEST(InboxItem, InteroperatesWithTheReference) {
  const std::string seed_hex = hex_encode(seed_of(0x11));
  const std::string public_hex = hex_encode(inbox_key().public_key());
  struct Case {
    int kind;
    std::size_t size;
  };
  // Both kinds, with the empty record, a single byte, a middling size and the largest record that
  // fits.
  const Case cases[] = {{1, 0}, {2, 1}, {1, 700}, {2, 15'234}};
  std::vector<nlohmann::json> to_seal, to_open;
  for (const Case& c : cases) {
    to_seal.push_back({{"pk", public_hex}, {"kind", c.kind}, {"record", hex_encode(record_of(c.size))}});
    const auto kind = static_cast<InboxItemKind>(c.kind);
    to_open.push_back({{"seed", seed_hex}, {"item", hex_encode(sealed(record_of(c.size), kind))}});
  }
  Bytes flipped = sealed(record_of(50));
  // The item is 1,150 + 50 = 1,200 bytes long, so 1500 % 1200 picks byte 300, inside the ML-KEM
  // ciphertext.
  flipped[1500 % flipped.size()] ^= 1;
  to_open.push_back({{"seed", seed_hex}, {"item", hex_encode(flipped)}});

  // The helper returns one answer per input in the same order, or throws, so the loop below may
  // index both lists by case. The changed item was added last and is read with back().
  const auto theirs = testing::inbox_crypto_reference("seal", to_seal);
  const auto answers = testing::inbox_crypto_reference("open", to_open);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].kind) + " / " + std::to_string(cases[i].size));
    const auto result = opened(*hex_decode(theirs[i].at("item").get<std::string>()));
    ASSERT_TRUE(result);
    EXPECT_EQ(static_cast<int>(result->kind), cases[i].kind);
    EXPECT_EQ(result->record, record_of(cases[i].size));
    // The reference reports an item it cannot open inside its answer, so one bad item does not end
    // the whole run.
    ASSERT_FALSE(answers[i].contains("error")) << answers[i].dump();
    EXPECT_EQ(answers[i].at("kind").get<int>(), cases[i].kind);
    EXPECT_EQ(answers[i].at("record").get<std::string>(), hex_encode(record_of(cases[i].size)));
  }
  EXPECT_TRUE(answers.back().contains("error")) << "a changed byte opened at the reference";
}

}  // namespace
}  // namespace corvetail::core
