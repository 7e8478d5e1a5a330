/*
 * Checks the writer itself: strings, integers, and where commas and nulls go. String answers come
 * from a data file with pairs of hex fields, and the other expected texts stand in the code. Some
 * tests call to_json on a value, while others drive a JsonWriter step by step over a string it
 * appends to.
 */
#include "app/records/json_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace corvetail::app {
namespace {

std::string text_of_hex(const std::string& hex) {
  // Reading with >> skips white space and can't yield an empty field, so an empty text is written
  // as "-" in the file.
  if (hex == "-") return {};
  const auto bytes = hex_decode(hex);
  // A fatal assertion needs a function returning void, so bad hex is reported here and the test
  // goes on with an empty text.
  EXPECT_TRUE(bytes) << hex;
  return bytes ? std::string(as_text(*bytes)) : std::string();
}

// Escapes and the replacement of ill-formed UTF-8, against Python's json module (the file's
// script says how the answers were made).
TEST(JsonWriterStrings, MatchPythonsKnownAnswers) {
  std::ifstream file(support::test_data_dir() + "/interface_json/strings.txt");
  ASSERT_TRUE(file) << "missing tests/data/interface_json/strings.txt";
  std::string line;
  int cases = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string input_hex, expected_hex;
    fields >> input_hex >> expected_hex;
    // Hex lets line breaks, control bytes and ill-formed UTF-8 stand in a file that is read line
    // by line.
    const std::string input = text_of_hex(input_hex);
    EXPECT_EQ(to_json(input), text_of_hex(expected_hex)) << "input " << input_hex;
    ++cases;
  }
  // Keeps a cut or empty data file from passing for want of cases.
  EXPECT_GE(cases, 17);
}

TEST(JsonWriterStrings, KeysAreEscapedLikeValues) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.member("a\"b\n", 1);
  writer.end_object();
  EXPECT_EQ(out, R"({"a\"b\n":1})");
}

TEST(JsonWriterNumbers, IntegersKeepTheirWidthAndSign) {
  // This value would lose digits on the way through a double and turn into -1 as a signed integer.
  EXPECT_EQ(to_json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(to_json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(to_json(std::numeric_limits<std::uint32_t>::max()), "4294967295");
  // std::uint8_t is usually a character type, which a stream would print as one character; here it
  // must be a number.
  EXPECT_EQ(to_json(std::uint8_t{255}), "255");
  EXPECT_EQ(to_json(std::int64_t{-1}), "-1");
}

TEST(JsonWriterStructure, CommasOnlyBetweenMembersAndItems) {
  std::string out;
  JsonWriter writer(out);
  writer.begin_object();
  writer.member("empty_list", std::vector<std::string>{});
  writer.member("nested", std::vector<std::vector<int>>{{1, 2}, {}, {3}});
  // Plain member keeps the key of an absent value and writes null.
  writer.member("absent", std::optional<int>{});
  writer.member("present", std::optional<bool>{false});
  // Here the key goes too, and no stray comma may remain. The next call looks at presence, not
  // content, so an empty text that is present keeps its key.
  writer.member_unless_empty("skipped", std::string());
  writer.member_if_present("kept_empty", std::optional<std::string>{""});
  writer.member("empty_map", std::map<std::string, int>{});
  writer.member("map", std::map<std::string, int>{{"x", 1}, {"y", 2}});
  // Key and value may be written by separate calls; the comma belongs before the key, not before
  // the null.
  writer.key("last");
  writer.null();
  writer.end_object();
  EXPECT_EQ(out,
            R"({"empty_list":[],"nested":[[1,2],[],[3]],"absent":null,"present":false,"kept_empty":"",)"
            R"("empty_map":{},"map":{"x":1,"y":2},"last":null})");
}

TEST(JsonWriterStructure, AnAbsentAnswerIsTheLiteralNull) {
  // An absent answer and an empty list stay distinct for the reader: null against [].
  EXPECT_EQ(to_json(std::optional<std::string>{}), "null");
  EXPECT_EQ(to_json(std::vector<int>{}), "[]");
}

TEST(JsonWriterStructure, AppendsWithoutClearing) {
  // The writer adds to the caller's string, so whoever reuses a string has to clear it. Earlier
  // text doesn't count as a previous item: no comma precedes true.
  std::string out = "prefix:";
  JsonWriter writer(out);
  writer.boolean(true);
  EXPECT_EQ(out, "prefix:true");
}

}  // namespace
}  // namespace corvetail::app
