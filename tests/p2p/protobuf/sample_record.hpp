#pragma once
// A record with one field of every kind the codec supports, plus a recursive
// nested record, used to exercise the codec apart from any product record.
#include <cstdint>
#include <string>
#include <vector>

#include "p2p/protobuf/reader.hpp"
#include "p2p/protobuf/writer.hpp"

namespace corvetail::p2p::protobuf::testing {

struct Inner {
  std::string label;
  std::vector<Inner> nested;
  bool operator==(const Inner&) const = default;
};

struct Sample {
  std::string name;            // 1
  Bytes blob;                  // 2
  std::int64_t count = 0;      // 3
  std::uint32_t small = 0;     // 4
  std::int32_t signed32 = 0;   // 5
  bool flag = false;           // 6
  double score = 0.0;          // 7
  std::uint64_t stamp = 0;     // 8 (fixed64)
  std::vector<std::string> items;  // 9
  std::vector<Inner> children;     // 10
  bool operator==(const Sample&) const = default;
};

inline void inner_fields(auto& out, const Inner& inner) {
  out.string(1, inner.label);
  out.messages(2, inner.nested, [](auto& o, const Inner& i) { inner_fields(o, i); });
}

inline Status inner_field(Field& f, Inner& inner) {
  switch (f.number()) {
    case 1: return f.string("label", inner.label);
    case 2: return f.messages("nested", "Inner", inner.nested, inner_field);
    default: return f.skip();
  }
}

inline constexpr auto sample_fields = [](auto& out, const Sample& s) {
  out.string(1, s.name);
  out.bytes(2, s.blob);
  out.int64(3, s.count);
  out.uint32(4, s.small);
  out.int32(5, s.signed32);
  out.boolean(6, s.flag);
  out.float64(7, s.score);
  out.fixed64(8, s.stamp);
  out.strings(9, s.items);
  out.messages(10, s.children, [](auto& o, const Inner& i) { inner_fields(o, i); });
};

inline Status sample_field(Field& f, Sample& s) {
  switch (f.number()) {
    case 1: return f.string("name", s.name);
    case 2: return f.bytes("blob", s.blob);
    case 3: return f.int64("count", s.count);
    case 4: return f.uint32("small", s.small);
    case 5: return f.int32("signed32", s.signed32);
    case 6: return f.boolean("flag", s.flag);
    case 7: return f.float64("score", s.score);
    case 8: return f.fixed64("stamp", s.stamp);
    case 9: return f.strings("items", s.items);
    case 10: return f.messages("children", "Inner", s.children, inner_field);
    default: return f.skip();
  }
}

inline Bytes encode_sample(const Sample& sample) { return encode(sample, sample_fields); }
inline Decoded<Sample> decode_sample(ByteView input) { return decode<Sample>(input, "Sample", sample_field); }

}  // namespace corvetail::p2p::protobuf::testing
