// Names of media objects: plain ids, path-safe ids, file names, group folders, chunk bitmaps,
// and the SipHash that spreads ids over Lethe roots (known answers from Python).
#include "core/media/object_names.hpp"

#include <gtest/gtest.h>

#include "core/media/siphash.hpp"
#include "core/util/media_names.hpp"
#include "tests/core/media/media_codec_vectors.hpp"

namespace corvetail::core {
namespace {

TEST(ObjectNames, PlainObjectIds) {
  struct Case {
    std::string id;
    bool plain;
  };
  // Plain ids have 1 to 128 ASCII letters, digits, hyphens or underscores. Windows device names
  // are refused in any case, but only as the whole id: COM0 is refused, while COM10 and CONSOLE
  // pass.
  const Case cases[] = {
      {std::string(128, 'a'), true}, {std::string(129, 'a'), false}, {"", false},      {"CON", false},
      {"com1", false},               {"Nul", false},                  {"lpt9", false},  {"COM0", false},
      {"a.b", false},                {"CONSOLE", true},               {"COM10", true},  {"con_1", true},
      {"a/b", false},                {"-_Az09", true},                {"..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_safe_media_name(c.id), c.plain) << c.id;
}

TEST(ObjectNames, ReservedNames) {
  // The part before the dot decides, without regard to case or to spaces at its end. The
  // superscript digits in COM¹ and LPT³ count as digits; the accent U+00B4 below does not, and LPT
  // needs a digit.
  for (const char* name : {"CON.txt", "aux", "con .jpg", "CONIN$", "conout$.x", "COM\xC2\xB9", "lpt\xC2\xB3.a"}) {
    EXPECT_TRUE(is_reserved_file_name(name)) << name;
  }
  for (const char* name : {"CONSOLE", "COM10", "xCON", "COM\xC2\xB4", "LPT"}) EXPECT_FALSE(is_reserved_file_name(name)) << name;
}

TEST(ObjectNames, SafePathComponent) {
  const std::string cid = sha256_hex(as_bytes(std::string_view("abc")));
  // Pins sha256_hex to the known digest of "abc", since the expectations below are computed with
  // the same function.
  EXPECT_EQ(cid, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(safe_path_component(cid), cid);
  for (const std::string& id : {std::string("CON"), std::string("a/b"), std::string(129, 'a')}) {
    EXPECT_EQ(safe_path_component(id), "x" + sha256_hex(as_bytes(std::string_view(id)))) << id;
  }
  // The slash must not create a folder: the id goes through the same hashing before .part is
  // added.
  EXPECT_EQ(part_file_path("/d", "a/b"), std::filesystem::path("/d/media") / ("x" + sha256_hex(as_bytes(std::string_view("a/b"))) + ".part"));
}

TEST(ObjectNames, CleanFileName) {
  // This name has 300 bytes and the limit is 200. The extension survives, so the stem is cut to
  // 195.
  const std::string long_jpeg = std::string(300 - 5, 'n') + ".jpeg";
  // Here the extension is 20 bytes with its dot, too long to be kept, so the result is the first
  // 200 bytes of the stem.
  const std::string long_extension = std::string(279, 'n') + "." + std::string(19, 'e');
  // One byte plus 99 two-byte letters make 199. The next letter would end at 201, so the cut stops
  // at 199 rather than split it.
  const std::string two_byte_stem = std::string(1, 'n') + [] {
    std::string s;
    for (int i = 0; i < 150; ++i) s += "\xC3\xB1";
    return s;
  }() + "." + std::string(19, 'e');
  struct Case {
    std::string name;
    std::optional<std::string> cleaned;
  };
  const Case cases[] = {
      {"C:\\Users\\ana\\Fotos\\playa.jpg", "playa.jpg"},
      {"dir/sub/a.png", "a.png"},
      {". . ..", std::nullopt},
      {"CON.txt", "_CON.txt"},
      {"a\x01<b>:\"c|?*.txt", "abc.txt"},
      {"x\xC2\x85y.jpg", "xy.jpg"},  // U+0085, a C1 control
      {" .leading. ", " .leading"},
      {long_jpeg, std::string(195, 'n') + ".jpeg"},
      {long_extension, std::string(200, 'n')},
      {two_byte_stem, std::string(1, 'n') + std::string(two_byte_stem.substr(1, 198))},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_file_name(c.name), c.cleaned) << c.name;
}

TEST(ObjectNames, GroupFolderName) {
  std::string hundred_letters;
  for (int i = 0; i < 100; ++i) hundred_letters += "\xC3\xA9";  // é, two bytes
  struct Case {
    std::string id, name, folder;
  };
  // The name is cut at 60 bytes, here 30 whole letters, and "group" stands in when nothing of it
  // is left. Names keep characters such as ½, while in the id each character outside the plain set
  // becomes one underscore, so "/é." gives three.
  const Case cases[] = {
      {"a1b2", "Fotos de Ana", "Fotos_de_Ana_a1b2"},
      {"a1b2", "¡¿?!", "group_a1b2"},
      {"a1b2", "__x__", "x_a1b2"},
      {"a1b2", hundred_letters, hundred_letters.substr(0, 60) + "_a1b2"},
      {"id/é.7", "Viaje-2024 ½", "Viaje-2024_½_id___7"},
  };
  for (const Case& c : cases) EXPECT_EQ(group_folder_name(c.id, c.name), c.folder) << c.name;
}

TEST(ObjectNames, BitmapToHex) {
  // The first chunk is the highest bit of the first byte, and the last byte is filled up with
  // zeros: nine entries give 80 80. Any value other than 0 counts as set, as the 7 below shows.
  EXPECT_EQ(bitmap_to_hex({1, 0, 0, 0, 0, 0, 0, 0, 1}), "8080");
  EXPECT_EQ(bitmap_to_hex({}), "");
  EXPECT_EQ(bitmap_to_hex({0, 0, 0, 0, 0, 0, 0, 7}), "01");
}

TEST(SipHash13, MatchesPythonsBytesHash) {
  using testing::media_vector;
  auto answer = [](const std::string& name) { return std::stoull(media_vector(name)); };
  EXPECT_EQ(siphash13(as_bytes(std::string_view("abc"))), answer("siphash_abc"));
  Bytes range(64);
  for (int i = 0; i < 64; ++i) range[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(siphash13(range), answer("siphash_range64"));
  const std::string cid = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::uint8_t marker = 0xff;
  // Feeding 64 bytes and then one more must equal hashing the 65 in a row, so a call to update may
  // leave an incomplete 8-byte block for the next.
  EXPECT_EQ(SipHasher13().update(as_bytes(std::string_view(cid))).update(ByteView(&marker, 1)).finish(),
            answer("siphash_cid_ff"));
}

}  // namespace
}  // namespace corvetail::core
