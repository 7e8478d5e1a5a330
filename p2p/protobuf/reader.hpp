#pragma once
// Protocol-buffer decoding. A record describes its fields once, as a function
// `on_field(Field&, T&) -> Status` that switches on `field.number()` and calls
// the matching Field method (or `field.skip()` for unknown numbers):
//
//   Status chat_field(Field& f, Chat& c) {
//     switch (f.number()) {
//       case 1: return f.string("id", c.id);
//       default: return f.skip();
//     }
//   }
//   Decoded<Chat> chat = decode<Chat>(input, "Chat", chat_field);
//
// A single field keeps its last occurrence, a repeated one appends, unknown
// fields of every wire type are dropped, text is checked as UTF-8, and records
// nest at most 100 levels. Failures in a known field carry (record, field),
// innermost first; failures in keys and skipped fields carry no pair.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "p2p/protobuf/decode_error.hpp"
#include "p2p/protobuf/wire_type.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::protobuf {

inline constexpr int recursion_limit = 100;
inline constexpr const char* invalid_varint = "invalid varint";
inline constexpr const char* buffer_underflow = "buffer underflow";

class Field;

/// A cursor over one whole input. Nested records read from the same cursor up
/// to their stated end, so a field that overruns that end is noticed after it.
class Reader {
 public:
  explicit Reader(ByteView input) : at_(input.data()), end_(input.data() + input.size()) {}

  /// Reads fields up to `limit` (the end of the input for a whole record).
  template <class T, class OnField>
  Status fields(std::string_view record, const std::uint8_t* limit, T& value, OnField& on_field);

  const std::uint8_t* end() const { return end_; }

 private:
  friend class Field;

  // Static failure descriptions; nullptr means success.
  const char* varint(std::uint64_t& out) {
    if (at_ < end_ && *at_ < 0x80) {
      out = *at_++;
      return nullptr;
    }
    return varint_slow(out);
  }
  const char* varint_slow(std::uint64_t& out);
  const char* length(std::size_t& out) {
    std::uint64_t value = 0;
    if (const char* error = varint(value)) return error;
    if (value > static_cast<std::uint64_t>(end_ - at_)) return buffer_underflow;
    out = static_cast<std::size_t>(value);
    return nullptr;
  }
  const char* little_endian64(std::uint64_t& out);
  Status key(std::uint32_t& number, WireType& type) {
    // Field numbers 1 to 15 with a valid wire type fit in one byte.
    if (at_ < end_ && *at_ < 0x80 && (*at_ & 7) <= 5 && (*at_ >> 3) != 0) {
      number = *at_ >> 3;
      type = static_cast<WireType>(*at_ & 7);
      ++at_;
      return {};
    }
    return key_slow(number, type);
  }
  Status key_slow(std::uint32_t& number, WireType& type);
  Status skip(std::uint32_t number, WireType type);

  const std::uint8_t* at_;
  const std::uint8_t* end_;
  int depth_ = recursion_limit;
};

/// One field just after its key; its methods read the value into a target.
class Field {
 public:
  Field(Reader& reader, std::string_view record, std::uint32_t number, WireType type)
      : reader_(reader), record_(record), number_(number), type_(type) {}

  std::uint32_t number() const { return number_; }
  WireType wire_type() const { return type_; }

  Status string(std::string_view name, std::string& out);
  Status bytes(std::string_view name, Bytes& out);
  Status uint64(std::string_view name, std::uint64_t& out);
  Status int64(std::string_view name, std::int64_t& out);
  /// uint32 and int32 keep the low 32 bits of the varint.
  Status uint32(std::string_view name, std::uint32_t& out);
  Status int32(std::string_view name, std::int32_t& out);
  Status boolean(std::string_view name, bool& out);
  Status float64(std::string_view name, double& out);
  Status fixed64(std::string_view name, std::uint64_t& out);
  /// Appends one element.
  Status strings(std::string_view name, std::vector<std::string>& out);

  /// Merges a nested record into `out`.
  template <class T, class OnField>
  Status message(std::string_view name, std::string_view record, T& out, OnField&& on_field);
  /// Appends one nested record.
  template <class T, class OnField>
  Status messages(std::string_view name, std::string_view record, std::vector<T>& out, OnField&& on_field) {
    return message(name, record, out.emplace_back(), on_field);
  }

  /// Passes over a field this record does not know.
  Status skip() { return reader_.skip(number_, type_); }

 private:
  Status expect(std::string_view name, WireType expected) const {
    if (type_ == expected) return {};
    return wrong_wire_type(name, expected);
  }
  tl::unexpected<DecodeError> wrong_wire_type(std::string_view name, WireType expected) const;
  Status varint(std::string_view name, std::uint64_t& out);
  Status delimited(std::string_view name, std::size_t& length);
  tl::unexpected<DecodeError> fail(std::string_view name, std::string description) const;
  tl::unexpected<DecodeError> annotate(std::string_view name, DecodeError error) const;

  Reader& reader_;
  std::string_view record_;
  std::uint32_t number_;
  WireType type_;
};

template <class T, class OnField>
Status Reader::fields(std::string_view record, const std::uint8_t* limit, T& value, OnField& on_field) {
  while (at_ < limit) {
    std::uint32_t number = 0;
    WireType type = WireType::Varint;
    if (auto status = key(number, type); !status) return status;
    Field field(*this, record, number, type);
    if (auto status = on_field(field, value); !status) return status;
  }
  if (at_ != limit) return tl::unexpected(DecodeError{"delimited length exceeded", {}});
  return {};
}

template <class T, class OnField>
Status Field::message(std::string_view name, std::string_view record, T& out, OnField&& on_field) {
  if (auto status = expect(name, WireType::LengthDelimited); !status) return status;
  if (reader_.depth_ == 0) return fail(name, "recursion limit reached");
  std::size_t length = 0;
  if (auto status = delimited(name, length); !status) return status;
  --reader_.depth_;
  auto status = reader_.fields(record, reader_.at_ + length, out, on_field);
  ++reader_.depth_;
  if (!status) return annotate(name, std::move(status.error()));
  return {};
}

/// Decodes a whole input as one record: no length prefix, no trailing data.
template <class T, class OnField>
Decoded<T> decode(ByteView input, std::string_view record, OnField&& on_field) {
  T value{};
  Reader reader(input);
  if (auto status = reader.fields(record, reader.end(), value, on_field); !status) {
    return tl::unexpected(std::move(status.error()));
  }
  return value;
}

}  // namespace corvetail::p2p::protobuf
