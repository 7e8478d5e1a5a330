/*
 * Feeds hand-built byte strings to the box readers and compares the boxes they give, or the whole
 * failure text. Some readers walk the bytes they are given; read_box_header instead takes just the
 * header bytes with the absolute start of the box and the end of its range, so its cases need no
 * body. Since messages are matched word for word, changing a message, its language or the offset
 * in it breaks these tests.
 */
#include "core/media/mp4_boxes.hpp"

#include <gtest/gtest.h>

#include "tests/core/media/mp4_builder.hpp"

namespace corvetail::core {
namespace {

using namespace testing;

TEST(Mp4Boxes, BoxAtReadsEveryHeaderFormAndNamesTheOffsetOfABadOne) {
  // A size word of 1 says that the real size follows the type as 64 bits. Here it is 20: 16 bytes
  // of header and 4 of payload.
  const Bytes wide = join({u32s({1}), to_bytes("free"), u32s({0, 20}), Bytes(4, 0)});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string result;  // "type size header" or the failure text
  };
  const Case cases[] = {
      {"plain", box("free", Bytes(4, 0)), "free 12 8"},
      {"64-bit", wide, "free 20 16"},
      {"size 0 runs to the end", join({u32s({0}), to_bytes("mdat"), Bytes(10, 0)}), "mdat 18 8"},
      {"short", Bytes(7, 0), "truncated box at 0"},
      {"short 64-bit", join({u32s({1}), to_bytes("free"), u32s({0})}), "truncated 64-bit box at 0"},
      {"64-bit size under its header", join({u32s({1}), to_bytes("free"), u32s({0, 15})}), "invalid box size 15 at 0"},
      {"size under the header", join({u32s({7}), to_bytes("free")}), "invalid box size 7 at 0"},
      {"past the end", join({u32s({9}), to_bytes("free")}), "invalid box size 9 at 0"},
  };
  for (const Case& c : cases) {
    const auto read = box_at(c.bytes, 0, c.bytes.size());
    const std::string got = read ? read->type + " " + std::to_string(read->size) + " " + std::to_string(read->header_length)
                                 : read.error().message;
    EXPECT_EQ(got, c.result) << c.name;
  }
  // The empty first box takes 8 bytes, so the bad header starts at 8 and the message must give
  // that file offset.
  const Bytes second = join({box("free", {}), u32s({3}), to_bytes("free")});
  EXPECT_EQ(top_level_boxes(second).error().message, "invalid box size 3 at 8");
}

TEST(Mp4Boxes, SizeZeroInsideAContainerRunsToTheContainersEnd) {
  // The moov is 8 + 12 + 14 = 34 bytes long. Its trak has size 0 and must stop at 34, not run on
  // through the 11-byte mdat that follows.
  const Bytes file = join({box("moov", join({box("mvhd", Bytes(4, 0)), u32s({0}), to_bytes("trak"), Bytes(6, 0)})),
                           box("mdat", Bytes(3, 0))});
  const auto top = top_level_boxes(file);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 2u);
  const auto children = child_boxes(file, top->front());
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  EXPECT_EQ((*children)[1].type, "trak");
  EXPECT_EQ((*children)[1].end(), top->front().end());
}

TEST(Mp4Boxes, APrefixKeepsOnlyTheBoxesItHoldsWhole) {
  const Bytes file = join({default_ftyp(), box("moov", Bytes(2000, 0)), box("mdat", Bytes(10, 0))});
  // The ftyp ends at byte 28 and the moov needs 2008 more, so 1000 bytes cut it. The cut box ends
  // the list without an error.
  const auto boxes = top_level_boxes_prefix(ByteView(file).first(1000));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, "ftyp");
  EXPECT_EQ(top_level_boxes_prefix(file).size(), 3u);
  EXPECT_TRUE(top_level_boxes_prefix(Bytes{}).empty());
}

TEST(Mp4Boxes, ExpectBoxWantsExactlyOneBoxOfItsType) {
  const Bytes ftyp = default_ftyp();
  EXPECT_TRUE(expect_box(ftyp, 0, "ftyp"));
  EXPECT_EQ(expect_box(ftyp, 0, "moov").error().message, "se esperaba una caja moov y llegó ftyp");
  EXPECT_EQ(expect_box(join({ftyp, ftyp}), 0, "ftyp").error().message, "la caja ftyp declara 28 B y llegaron 56");
  EXPECT_EQ(expect_box(join({ftyp, Bytes(3, 0)}), 0, "ftyp").error().message, "la caja ftyp declara 28 B y llegaron 31");
}

TEST(Mp4Boxes, ReadBoxHeaderChecksWhatIsAvailableAndTheRange) {
  const Bytes header = join({u32s({100}), to_bytes("mdat")});
  const Bytes wide = join({u32s({1}), to_bytes("mdat"), u32s({0, 100})});
  const Bytes to_end = join({u32s({0}), to_bytes("mdat")});
  EXPECT_EQ(read_box_header(header, 500, 600)->size, 100u);
  EXPECT_EQ(read_box_header(wide, 500, 600)->header_length, 16u);
  // Size 0 is resolved against the end of the range: 650 - 500 = 150.
  const auto zero = read_box_header(to_end, 500, 650);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->size, 150u);
  EXPECT_TRUE(zero->size_was_zero);
  // Two limits apply. Here 8 header bytes are at hand but the range leaves 7; in the next check
  // the range is ample and the bytes are short.
  EXPECT_EQ(read_box_header(header, 500, 507).error().message, "caja truncada en 500");
  EXPECT_EQ(read_box_header(ByteView(header).first(7), 500, 600).error().message, "cabecera incompleta en 500");
  EXPECT_EQ(read_box_header(ByteView(wide).first(12), 500, 600).error().message, "caja de 64 bits truncada en 500");
  EXPECT_EQ(read_box_header(wide, 500, 512).error().message, "caja de 64 bits truncada en 500");
  // The range holds 99 bytes, one fewer than the box declares.
  EXPECT_EQ(read_box_header(header, 500, 599).error().message, "tamaño de caja inválido 100 en 500");
}

}  // namespace
}  // namespace corvetail::core
