// The side record of a partial download: bytes equal to Python's compact json.dumps (see
// tests/data/partial_meta/make_vectors.py), and a reader that refuses what it must.
#include <gtest/gtest.h>

#include <fstream>

#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "core/media/object_names.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::app::downloads {
namespace {

// Compares written side records with vectors made by Python, reads each one back, and then feeds
// the reader texts it must accept or refuse. The bitmap tests go on to check how chunk counts, hex
// maps and received bytes follow from one another. This helper returns one vector per line, and an
// empty list if the file cannot be opened, which the size check in the first test reports.
std::vector<std::string> python_vectors() {
  std::ifstream in(support::test_data_dir() + "/partial_meta/vectors.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every index in held must be below n, since it is written straight into the flags. Chunks 0 and 2
// of 3 become 10100000, or "a0".
std::string bitmap(std::initializer_list<int> held, int n) {
  std::vector<std::uint8_t> flags(n, 0);
  for (int i : held) flags[i] = 1;
  return core::bitmap_to_hex(flags);
}

TEST(PartialMeta, WritesTheBytesPythonWrites) {
  const auto expected = python_vectors();
  // Stops the test here, because the loop below indexes expected by record.
  ASSERT_EQ(expected.size(), 6u) << "tests/data/partial_meta/vectors.txt is missing or short";
  // The byte counts agree with the maps: chunks 0 and 2 of 5,000,000 bytes are 2,097,152 + 805,696
  // = 2,902,848, and three whole chunks are 6,291,456. The last record has quotes and a non-ASCII
  // letter in its type to exercise the escaping, and leaves out the optional fields.
  const std::vector<PartialMeta> records = {
      {5'000'000, "video/mp4", 0, bitmap({}, 3), kChunkSize, std::nullopt, false},
      {5'000'000, "video/mp4", 2'902'848, bitmap({0, 2}, 3), kChunkSize, std::nullopt, false},
      {20'971'520, "image/jpeg", 6'291'456, bitmap({0, 1, 9}, 10), kChunkSize, std::nullopt, false},
      {5'000'000, "video/mp4", 0, "00", kChunkSize, std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 65'536}, {2'100'000, 2'400'000}}, false},
      {5'000'000, "video/mp4", 0, "00", kChunkSize, std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 1'048'576}}, true},
      {7, "text/plain; charset=\"utf-8\"\xc3\xb1", 0, std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(write_partial_meta(records[i]), expected[i]) << "vector " << i;
    auto back = read_partial_meta(expected[i]);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, records[i]) << "vector " << i;
  }
}

TEST(PartialMeta, ReadsWhatItMustAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // Size and type are required, unknown fields are skipped, and null stands for an absent
  // optional. A repeated key is refused even inside a skipped field. The array form goes by
  // position and takes from two to seven values. Whitespace may follow the record but nothing
  // else, and the size may reach 2^64 - 1 and no further.
  const Case cases[] = {
      {R"({"total_size":5,"mime_type":"image/png"})", true},
      {R"({"mime_type":"image/png"})", false},
      {"{}", false},
      {R"({"total_size":5,"total_size":5,"mime_type":"image/png"})", false},
      {R"({"total_size":5,"mime_type":"a","x":{"total_size":1,"total_size":2}})", false},
      {R"({"total_size":5,"mime_type":"image/png","extra":[1,{"a":[]}],"n":3})", true},
      {R"({"total_size":5,"mime_type":"image/png","bitmap_hex":null,"chunk_size":null,"start_ranges":[]})", true},
      {R"([5,"image/png"])", true},
      {"[5]", false},
      {R"([5,"a",0,null,null,null,false,1])", false},
      {"{\"total_size\":5,\"mime_type\":\"a\"}\n", true},
      {R"({"total_size":5,"mime_type":"a"}x)", false},
      {R"({"total_size":5,"mime_type":"a"}{})", false},
      {R"({"total_size":-5,"mime_type":"a"})", false},
      {R"({"total_size":1.5,"mime_type":"a"})", false},
      {R"({"total_size":18446744073709551615,"mime_type":"a"})", true},
      {R"({"total_size":18446744073709551616,"mime_type":"a"})", false},
      {R"({"total_size":5,"mime_type":"a","start_ranges":[[1,2,3]]})", false},
      {R"({"total_size":5,"mime_type":"a","head_only":1})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_partial_meta(std::string_view(c.text)).has_value(), c.accepted) << c.text;

  auto plain = read_partial_meta(std::string_view(R"({"total_size":5,"mime_type":"image/png"})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (PartialMeta{5, "image/png", 0, std::nullopt, std::nullopt, std::nullopt, false}));
  auto empty_ranges = read_partial_meta(std::string_view(R"({"total_size":5,"mime_type":"a","start_ranges":[]})"));
  // An empty list of ranges must stay distinct from no list at all, so both the outer optional and
  // its content are checked.
  ASSERT_TRUE(empty_ranges && empty_ranges->start_ranges);
  EXPECT_TRUE(empty_ranges->start_ranges->empty());
  // Nesting 200 deep is refused although it sits in a field the reader would otherwise skip, so
  // depth is limited there too.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(read_partial_meta(std::string_view(R"({"total_size":5,"mime_type":"a","x":)" + deep + "}")));
  auto duplicate = read_partial_meta(std::string_view(R"({"total_size":5,"total_size":5,"mime_type":"a"})"));
  EXPECT_NE(duplicate.error().message.find("duplicate field"), std::string::npos);
  auto trailing = read_partial_meta(std::string_view(R"({"total_size":5,"mime_type":"a"} 7)"));
  EXPECT_EQ(trailing.error().message, "trailing characters");
}

TEST(ChunkBitmap, CountsDecodesAndMeasures) {
  EXPECT_EQ(chunk_count(0, kChunkSize), 0u);
  EXPECT_EQ(chunk_count(5, 0), 0u);
  // An exact multiple adds no empty chunk, while a single byte more starts a second one.
  EXPECT_EQ(chunk_count(2'097'152, kChunkSize), 1u);
  EXPECT_EQ(chunk_count(2'097'153, kChunkSize), 2u);
  EXPECT_EQ(chunk_count(5'000'000, kChunkSize), 3u);

  using Flags = std::vector<std::uint8_t>;
  // c0 is 11000000 and 40 is 01000000, so chunks 0, 1 and 9 are held; the six bits after the tenth
  // are ignored.
  EXPECT_EQ(decode_chunk_bitmap("c040", 10), (Flags{1, 1, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(decode_chunk_bitmap("C040", 10), decode_chunk_bitmap("c040", 10));
  // An odd number of digits voids the whole map rather than keeping the part that can be read. A
  // map that is merely short, like "ff" below, keeps its bits and the rest reads as not held.
  EXPECT_EQ(decode_chunk_bitmap("c04", 10), Flags(10, 0));
  EXPECT_EQ(decode_chunk_bitmap("zz", 10), Flags(10, 0));
  EXPECT_EQ(decode_chunk_bitmap("ff", 10), (Flags{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
  EXPECT_EQ(decode_chunk_bitmap("a0", 3), (Flags{1, 0, 1}));

  EXPECT_EQ(bitmap_bytes_received({1, 0, 1}, 5'000'000, kChunkSize), 2'902'848u);
  // The last chunk counts at its real length: 5,000,000 - 2 × 2,097,152 = 805,696.
  EXPECT_EQ(bitmap_bytes_received({0, 0, 1}, 5'000'000, kChunkSize), 805'696u);
  EXPECT_EQ(bitmap_bytes_received({}, 5'000'000, kChunkSize), 0u);
  EXPECT_EQ(partmeta_path("/cuenta", std::string(64, 'a')), "/cuenta/media/" + std::string(64, 'a') + ".partmeta");
}

TEST(ChunkBitmap, AMapThatIsNotHexReadsAsNothingHeld) {
  // The record gives no chunk size, so the three flags follow from the default kChunkSize and the
  // total, even when the map itself is useless.
  PartialMeta meta{5'000'000, "video/mp4", 0, "zz", std::nullopt, std::nullopt, false};
  EXPECT_EQ(partial_meta_chunks(meta, "/cuenta/media/x.partmeta"), std::vector<std::uint8_t>(3, 0));
  meta.bitmap_hex = "a0";
  EXPECT_EQ(partial_meta_chunks(meta, "/cuenta/media/x.partmeta"), (std::vector<std::uint8_t>{1, 0, 1}));
}

}  // namespace
}  // namespace corvetail::app::downloads
