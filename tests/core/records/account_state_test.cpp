/*
 * Tests the wire form of account state pages and roots: exact lengths, round trips, error texts
 * and padding. Padding fills a record up to a fixed bucket size by means of a trailing field of
 * zero bytes, and since that field has a tag and a length of its own, some gaps cannot be filled.
 * Most padding cases start from page_of_length, which builds a page of a chosen unpadded size.
 */
#include "core/records/account_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace corvetail::core {
namespace {

// A page whose unpadded encoding is exactly `length` bytes.
PageV1 page_of_length(std::size_t length) {
  // Starts 40 bytes short, to leave room for the tags, lengths and small fields around the value,
  // and grows from there.
  for (std::size_t value_size = length > 40 ? length - 40 : 0; value_size <= length; ++value_size) {
    // When a length prefix grows by a byte, the page grows by more than one and skips a size. A
    // one-byte key adds three bytes (tag, length, 'k'), which lets a shorter value reach such a
    // size.
    for (std::size_t key_size = 0; key_size < 4; ++key_size) {
      PageV1 page;
      page.layout = 1;
      page.records.push_back(RecordV1{std::string(key_size, 'k'), 1, 0, 0, false, Bytes(value_size, 0x5A)});
      if (protobuf_encoded_len(page) == length) return page;
    }
  }
  ADD_FAILURE() << "no page of length " << length;
  return {};
}

TEST(AccountStateRecords, EncodedLengthIsExact) {
  for (std::size_t length : {10, 200, 1000, 70'000}) {
    const PageV1 page = page_of_length(length);
    EXPECT_EQ(encode_page_v1(page).size(), length);
  }
  // The middle PageRef sets no field, yet it still has to be counted as an entry.
  RootV1 root{3, 2, {PageRef{0, 1}, PageRef{}, PageRef{1, 300}}, 99, Bytes(5, 0)};
  EXPECT_EQ(encode_root_v1(root).size(), protobuf_encoded_len(root));
}

TEST(AccountStateRecords, RoundTrips) {
  PageV1 page{2, 4, 17, {RecordV1{"grp/ab", 5, 0xDEADBEEF, 1'700'000'000, true, Bytes{1, 2}}, RecordV1{}}, 1'700'000'001, Bytes(3, 0)};
  auto page_back = decode_page_v1(encode_page_v1(page));
  ASSERT_TRUE(page_back) << page_back.error().text();
  EXPECT_EQ(*page_back, page);

  RootV1 root{9, 4, {PageRef{0, 1}, PageRef{3, 8}}, 1'700'000'002, {}};
  auto root_back = decode_root_v1(encode_root_v1(root));
  ASSERT_TRUE(root_back);
  EXPECT_EQ(*root_back, root);
}

TEST(AccountStateRecords, RecordV1DefaultsAndFixedDevice) {
  PageV1 page;
  page.records = {RecordV1{}};
  // Default values are not written, but the record itself stays as field 4 with length 0, so the
  // number of records survives.
  EXPECT_EQ(encode_page_v1(page), (Bytes{0x22, 0x00}));

  page.records = {RecordV1{"k", 0, 0x0102030405060708, 0, false, {}}};
  // The length 0x0C is 3 bytes of key plus 1 tag and 8 bytes of fixed 64-bit integer, lowest byte
  // first.
  EXPECT_EQ(encode_page_v1(page), (Bytes{0x22, 0x0C, 0x0A, 0x01, 'k', 0x19, 8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(AccountStateRecords, NestedFailuresNameBothRecords) {
  // A page with one 3-byte record whose key is the single byte 0xFF, which cannot occur in UTF-8.
  auto page = decode_page_v1(Bytes{0x22, 0x03, 0x0A, 0x01, 0xFF});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().text(),
            "failed to decode Protobuf message: RecordV1.key: PageV1.records: invalid string value: data is not "
            "UTF-8 encoded");
  // The index varint is 0x80: its top bit promises another byte, but the input ends there.
  auto root = decode_root_v1(Bytes{0x1A, 0x02, 0x08, 0x80});
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().text(), "failed to decode Protobuf message: PageRef.index: RootV1.pages: invalid varint");
}

struct PaddingCase {
  std::size_t unpadded;
  std::size_t padded;
  std::optional<std::size_t> padding;  // zero bytes in field 15; none when written without it
};

TEST(AccountStateRecords, PagesArePaddedToTheirBucket) {
  // The padding is the gap less one tag byte and the length prefix: 1000 to 1024 leaves 24 - 1 - 1
  // = 22. A gap of 130 fails because a one-byte length fills at most 1 + 1 + 127 = 129 and a
  // two-byte length at least 1 + 2 + 128 = 131, so the page moves up to 2048. In the last bucket
  // there is nowhere to move, and 1,048,545 is written without padding.
  const std::vector<PaddingCase> cases = {
      {1000, 1024, 22},
      {1022, 2048, 1023},        // gap 2 cannot be filled
      {1023, 2048, 1022},        // gap 1 cannot be filled
      {1024, 1024, std::nullopt},
      {894, 2048, 1151},         // gap 130 cannot be filled
      {1021, 1024, 1},
      {49'149, 131'072, 81'919},  // gap 16,387 cannot be filled
      {1'048'540, 1'048'546, 4},
      {1'048'545, 1'048'545, std::nullopt},
      {1'048'546, 1'048'546, std::nullopt},
  };
  for (const auto& c : cases) {
    const PageV1 page = page_of_length(c.unpadded);
    auto padded = encode_page_v1_padded(page);
    ASSERT_TRUE(padded) << c.unpadded;
    EXPECT_EQ(padded->size(), c.padded) << c.unpadded;
    auto decoded = decode_page_v1(*padded);
    ASSERT_TRUE(decoded) << c.unpadded;
    EXPECT_EQ(decoded->records, page.records) << c.unpadded;
    if (c.padding) {
      EXPECT_EQ(decoded->padding, Bytes(*c.padding, 0)) << c.unpadded;
    } else {
      EXPECT_EQ(*padded, encode_page_v1(page)) << c.unpadded;
    }
  }
}

TEST(AccountStateRecords, PaddingFieldComesLastWithKey0x7A) {
  auto padded = encode_page_v1_padded(page_of_length(1000));
  ASSERT_TRUE(padded);
  // 22 zeros follow a tag byte and a length byte, which puts the field at offset 1000, right after
  // the unpadded page.
  const std::size_t field_start = padded->size() - 22 - 2;
  EXPECT_EQ((*padded)[field_start], 0x7A);
  EXPECT_EQ((*padded)[field_start + 1], 22);
  EXPECT_TRUE(std::all_of(padded->begin() + field_start + 2, padded->end(), [](auto b) { return b == 0; }));
}

TEST(AccountStateRecords, OversizedRecordIsRefused) {
  // One byte more than the largest size accepted in the table above.
  EXPECT_FALSE(encode_page_v1_padded(page_of_length(1'048'547)));
  RootV1 root;
  root.padding = Bytes(1'048'600, 0);  // stale padding is replaced, not counted
  root.layout = 1;
  EXPECT_TRUE(encode_root_v1_padded(root));
}

TEST(AccountStateRecords, EmptyRootIsPaddedTo1024) {
  RootV1 root;
  root.layout = 1;
  auto padded = encode_root_v1_padded(root);
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->size(), 1024u);
  auto decoded = decode_root_v1(*padded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->layout, 1u);
  EXPECT_TRUE(decoded->pages.empty());
}

TEST(AccountStateRecords, EveryPaddedLengthIsABucket) {
  // The largest value tried is 19,999 bytes, which no longer fits 16,384 and so needs the 32,768
  // bucket.
  const std::vector<std::size_t> buckets = {1024, 2048, 4096, 8192, 16'384, 32'768};
  for (std::size_t value_size = 0; value_size < 20'000; value_size += 7) {
    PageV1 page;
    page.layout = 1;
    page.records.push_back(RecordV1{"k", 1, 0, 0, false, Bytes(value_size, 1)});
    auto padded = encode_page_v1_padded(page);
    ASSERT_TRUE(padded);
    EXPECT_NE(std::find(buckets.begin(), buckets.end(), padded->size()), buckets.end()) << value_size;
  }
}

}  // namespace
}  // namespace corvetail::core
