/*
 * Checks how doubles are written as JSON, first against fixed texts and then by reading them back.
 * The same values, the table plus seeded random bit patterns, go through the C++ reader and
 * through Node. Results are compared as the hex digits of the 64 bits, which tells -0.0 from 0.0
 * and shows a loss in the last digit. NaN and the infinities have no JSON form, so they are
 * written and compared as null.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "app/records/json_writer.hpp"
#include "support/tree_paths.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct FloatCase {
  double value;
  const char* text;
};

// The layout the interface expects: a fraction digit on integral values, plain decimals from
// 1e-5 up to below 1e16, exponents without "+" or leading zeros outside that range.
const FloatCase kFloatCases[] = {
    {0.0, "0.0"},
    {-0.0, "-0.0"},
    {1.0, "1.0"},
    {-1.5, "-1.5"},
    {0.1, "0.1"},
    {0.1 + 0.2, "0.30000000000000004"},
    {1e-7, "1e-7"},
    {1.5e-7, "1.5e-7"},
    {1e-6, "1e-6"},
    {1e-5, "0.00001"},
    {0.00390625, "0.00390625"},
    {0.000244140625, "0.000244140625"},
    {123456789.125, "123456789.125"},
    {1e15, "1000000000000000.0"},
    {9007199254740993.0, "9007199254740992.0"},
    {1e16, "1e16"},
    {1e21, "1e21"},
    {-1.2345e200, "-1.2345e200"},
    {std::numeric_limits<double>::denorm_min(), "5e-324"},
    {std::nextafter(std::numeric_limits<double>::min(), 0.0), "2.225073858507201e-308"},
    {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    {-std::numeric_limits<double>::max(), "-1.7976931348623157e308"},
    {kNaN, "null"},
    {kInfinity, "null"},
    {-kInfinity, "null"},
};

TEST(JsonFloats, WrittenInTheInterfacesLayout) {
  // 0.1 + 0.2 needs all its 17 digits to read back as the same double. 9007199254740993.0 is 2^53
  // + 1, which a double can't hold, so the literal is already ...992 before the writer sees it.
  for (const auto& [value, text] : kFloatCases) EXPECT_EQ(to_json(value), text) << text;
}

// The table plus doubles of random bits (subnormals, huge and tiny magnitudes included);
// NaNs among them are dropped, since they write as null.
std::vector<double> round_trip_values() {
  std::vector<double> values;
  for (const auto& c : kFloatCases) values.push_back(c.value);
  // The seed is fixed and the standard fixes this generator's sequence, so a failing value comes
  // back on the next run.
  std::mt19937_64 random(20261217);
  // The limit counts the table's 26 values too, leaving 4974 random ones.
  while (values.size() < 5000) {
    const double value = std::bit_cast<double>(random());
    if (!std::isnan(value)) values.push_back(value);
  }
  return values;
}

std::string bits_of(double value) {
  // Matches the writer, which gives the same word for NaN and both infinities.
  if (!std::isfinite(value)) return "null";
  // Sixteen hex digits and the closing zero; 1.0 gives 3ff0000000000000.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return text;
}

TEST(JsonFloats, OurReaderReadsBackTheSameDouble) {
  for (const double value : round_trip_values()) {
    const std::string text = to_json(value);
    // With false as the third argument a parse error gives a discarded value instead of an
    // exception, so the assertion below can show the text.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    // Null has to be sorted out first, because get<double>() throws on it.
    const std::string read = parsed.is_null() ? "null" : bits_of(parsed.get<double>());
    EXPECT_EQ(read, bits_of(value)) << text;
  }
}

// Node's JSON.parse is what the interface itself uses.
TEST(JsonFloats, NodeReadsBackTheSameDouble) {
  const auto values = round_trip_values();
  corvetail::testing::TempFolder folder;
  const auto input = folder / "floats.json";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(input) << to_json(values);
  const std::string command =
      "node " + support::test_data_dir() + "/interface_json/float_bits.js '" + input.string() + "' 2>&1";
  // Errors are joined to the normal output, so what node or the shell complains about appears in
  // the failure message below.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr) << "cannot start a shell for node";
  std::string output;
  char buffer[4096];
  while (const auto count = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, count);
  // The pipe has been read to its end by now; waiting earlier could leave node stuck on a full
  // pipe. A shell that can't find node also ends with a non-zero status.
  const int status = ::pclose(pipe);
  ASSERT_EQ(status, 0) << "node failed; is Node.js installed (scripts/install-deps installs it)?\n" << output;
  std::istringstream lines(output);
  std::string line;
  // Lines and values are paired by position, so the script has to print one line a value, in input
  // order and in the form bits_of gives.
  for (const double value : values) {
    ASSERT_TRUE(std::getline(lines, line)) << "node printed fewer values than it was given";
    EXPECT_EQ(line, bits_of(value)) << to_json(value);
  }
}

}  // namespace
}  // namespace corvetail::app
