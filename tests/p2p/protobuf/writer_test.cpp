#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "p2p/protobuf/varint.hpp"
#include "tests/p2p/protobuf/sample_record.hpp"

namespace corvetail::p2p::protobuf::testing {
namespace {

TEST(ProtobufVarint, SizeMatchesTheBytesWritten) {
  for (int bit = 0; bit < 64; ++bit) {
    for (std::uint64_t value : {std::uint64_t{1} << bit, (std::uint64_t{1} << bit) - 1}) {
      Bytes out(10);
      Writer writer(out.data());
      writer.varint(value);
      EXPECT_EQ(uvarint_size(value), static_cast<std::size_t>(writer.position() - out.data())) << value;
    }
  }
  EXPECT_EQ(uvarint_size(std::numeric_limits<std::uint64_t>::max()), 10u);
}

TEST(ProtobufWriter, DefaultsAreNotWritten) {
  Sample sample;
  sample.score = -0.0;
  EXPECT_TRUE(encode_sample(sample).empty());
}

TEST(ProtobufWriter, FieldEncodings) {
  struct Case {
    const char* what;
    Sample sample;
    Bytes expected;
  };
  auto with = [](auto set) {
    Sample s;
    set(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"string", with([](Sample& s) { s.name = "ab"; }), {0x0A, 0x02, 'a', 'b'}},
      {"negative int32 takes ten bytes", with([](Sample& s) { s.signed32 = -1; }),
       {0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"negative int64 takes ten bytes", with([](Sample& s) { s.count = -2; }),
       {0x18, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
      {"uint32 above int32", with([](Sample& s) { s.small = 0xFFFFFFFF; }), {0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"bool", with([](Sample& s) { s.flag = true; }), {0x30, 0x01}},
      {"double little-endian", with([](Sample& s) { s.score = 1.0; }),
       {0x39, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"fixed64 little-endian", with([](Sample& s) { s.stamp = 0x0102030405060708; }),
       {0x41, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"repeated string in order, empty element kept", with([](Sample& s) { s.items = {"a", "", "b"}; }),
       {0x4A, 0x01, 'a', 0x4A, 0x00, 0x4A, 0x01, 'b'}},
      {"empty nested record still written", with([](Sample& s) { s.children = {Inner{}}; }), {0x52, 0x00}},
      {"nested record with its length", with([](Sample& s) { s.children = {Inner{"x", {Inner{}}}}; }),
       {0x52, 0x05, 0x0A, 0x01, 'x', 0x12, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode_sample(c.sample), c.expected) << c.what;
}

TEST(ProtobufWriter, NanIsWrittenAndComesBack) {
  Sample sample;
  sample.score = std::numeric_limits<double>::quiet_NaN();
  const Bytes encoded = encode_sample(sample);
  ASSERT_EQ(encoded.size(), 9u);
  auto decoded = decode_sample(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(std::isnan(decoded->score));
}

TEST(ProtobufWriter, RoundTripOfEveryFieldWithExactSize) {
  Sample sample;
  sample.name = "naïve ✓";
  sample.blob = Bytes(300, 0xAB);
  sample.count = -5;
  sample.small = 128;
  sample.signed32 = std::numeric_limits<std::int32_t>::min();
  sample.flag = true;
  sample.score = -2.5;
  sample.stamp = std::numeric_limits<std::uint64_t>::max();
  sample.items = {"one", std::string(200, 'z')};
  sample.children = {Inner{"a", {Inner{"b", {}}, Inner{}}}, Inner{}};
  const Bytes encoded = encode_sample(sample);
  EXPECT_EQ(encoded.size(), encoded_len(sample, sample_fields));
  auto decoded = decode_sample(encoded);
  ASSERT_TRUE(decoded) << decoded.error().text();
  EXPECT_EQ(*decoded, sample);
}

}  // namespace
}  // namespace corvetail::p2p::protobuf::testing
