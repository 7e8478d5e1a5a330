#pragma once
// Exact-size protocol-buffer encoding. A record describes its fields once, as a
// function `fields(sink, value)` that calls the sink's field methods in
// ascending field-number order; `encode` runs it over a Sizer to learn the
// exact length, allocates once, and runs it again over a Writer.
//
// Default values (empty text, bytes or list, zero, false, ±0.0) are not
// written; elements of a repeated field always are, even when empty. Fields
// with presence (proto3 `optional`) are written through the optional_ methods:
// nothing when absent, the value even when it is the default.
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/protobuf/varint.hpp"
#include "p2p/util/byte_order.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::protobuf {

/// Counts the bytes that a Writer given the same calls would write.
class Sizer {
 public:
  std::size_t size() const { return size_; }

  void string(std::uint32_t number, std::string_view value) { delimited(number, value.size()); }
  void bytes(std::uint32_t number, ByteView value) { delimited(number, value.size()); }
  void uint64(std::uint32_t number, std::uint64_t value) {
    if (value != 0) size_ += key_size(number) + uvarint_size(value);
  }
  void int64(std::uint32_t number, std::int64_t value) { uint64(number, static_cast<std::uint64_t>(value)); }
  void uint32(std::uint32_t number, std::uint32_t value) { uint64(number, value); }
  void int32(std::uint32_t number, std::int32_t value) { int64(number, value); }
  void boolean(std::uint32_t number, bool value) { uint64(number, value ? 1 : 0); }
  void float64(std::uint32_t number, double value) {
    if (value != 0.0 || value != value) size_ += key_size(number) + 8;
  }
  void fixed64(std::uint32_t number, std::uint64_t value) {
    if (value != 0) size_ += key_size(number) + 8;
  }
  void strings(std::uint32_t number, const std::vector<std::string>& values) {
    for (const auto& value : values) size_ += key_size(number) + uvarint_size(value.size()) + value.size();
  }
  void optional_uint64(std::uint32_t number, const std::optional<std::uint64_t>& value) {
    if (value) size_ += key_size(number) + uvarint_size(*value);
  }
  void required_bytes(std::uint32_t number, ByteView value) {
    size_ += key_size(number) + uvarint_size(value.size()) + value.size();
  }
  void repeated_bytes(std::uint32_t number, const std::vector<Bytes>& values) {
    for (const auto& value : values) required_bytes(number, value);
  }
  void optional_string(std::uint32_t number, const std::optional<std::string>& value) {
    if (value) size_ += key_size(number) + uvarint_size(value->size()) + value->size();
  }
  void optional_bytes(std::uint32_t number, const std::optional<Bytes>& value) {
    if (value) size_ += key_size(number) + uvarint_size(value->size()) + value->size();
  }
  template <class T, class Fields>
  void message(std::uint32_t number, const T& value, Fields&& fields) {
    Sizer inner;
    fields(inner, value);
    size_ += key_size(number) + uvarint_size(inner.size()) + inner.size();
  }
  template <class T, class Fields>
  void messages(std::uint32_t number, const std::vector<T>& values, Fields&& fields) {
    for (const auto& value : values) message(number, value, fields);
  }

 private:
  void delimited(std::uint32_t number, std::size_t length) {
    if (length != 0) size_ += key_size(number) + uvarint_size(length) + length;
  }

  std::size_t size_ = 0;
};

/// Writes fields into a buffer that a Sizer has measured; never checks room.
class Writer {
 public:
  explicit Writer(std::uint8_t* out) : at_(out) {}
  std::uint8_t* position() const { return at_; }

  void string(std::uint32_t number, std::string_view value) { delimited(number, value.data(), value.size()); }
  void bytes(std::uint32_t number, ByteView value) { delimited(number, value.data(), value.size()); }
  void uint64(std::uint32_t number, std::uint64_t value) {
    if (value == 0) return;
    key(number, WireType::Varint);
    varint(value);
  }
  void int64(std::uint32_t number, std::int64_t value) { uint64(number, static_cast<std::uint64_t>(value)); }
  void uint32(std::uint32_t number, std::uint32_t value) { uint64(number, value); }
  void int32(std::uint32_t number, std::int32_t value) { int64(number, value); }
  void boolean(std::uint32_t number, bool value) { uint64(number, value ? 1 : 0); }
  void float64(std::uint32_t number, double value) {
    if (value == 0.0 && value == value) return;
    key(number, WireType::SixtyFourBit);
    little_endian64(std::bit_cast<std::uint64_t>(value));
  }
  void fixed64(std::uint32_t number, std::uint64_t value) {
    if (value == 0) return;
    key(number, WireType::SixtyFourBit);
    little_endian64(value);
  }
  void strings(std::uint32_t number, const std::vector<std::string>& values) {
    for (const auto& value : values) element(number, value.data(), value.size());
  }
  void optional_uint64(std::uint32_t number, const std::optional<std::uint64_t>& value) {
    if (!value) return;
    key(number, WireType::Varint);
    varint(*value);
  }
  void optional_string(std::uint32_t number, const std::optional<std::string>& value) {
    if (value) element(number, value->data(), value->size());
  }
  void required_bytes(std::uint32_t number, ByteView value) { element(number, value.data(), value.size()); }
  void repeated_bytes(std::uint32_t number, const std::vector<Bytes>& values) {
    for (const auto& value : values) element(number, value.data(), value.size());
  }
  void optional_bytes(std::uint32_t number, const std::optional<Bytes>& value) {
    if (value) element(number, value->data(), value->size());
  }
  template <class T, class Fields>
  void message(std::uint32_t number, const T& value, Fields&& fields) {
    Sizer inner;
    fields(inner, value);
    key(number, WireType::LengthDelimited);
    varint(inner.size());
    fields(*this, value);
  }
  template <class T, class Fields>
  void messages(std::uint32_t number, const std::vector<T>& values, Fields&& fields) {
    for (const auto& value : values) message(number, value, fields);
  }

  void varint(std::uint64_t value) { at_ = put_uvarint(at_, value); }
  void key(std::uint32_t number, WireType type) { varint(field_key(number, type)); }
  void little_endian64(std::uint64_t value) {
    store_le64(at_, value);
    at_ += 8;
  }
  void raw(const void* data, std::size_t length) {
    if (length != 0) std::memcpy(at_, data, length);
    at_ += length;
  }

 private:
  void delimited(std::uint32_t number, const void* data, std::size_t length) {
    if (length != 0) element(number, data, length);
  }
  void element(std::uint32_t number, const void* data, std::size_t length) {
    key(number, WireType::LengthDelimited);
    varint(length);
    raw(data, length);
  }

  std::uint8_t* at_;
};

/// Exact encoded length of `value` under `fields`.
template <class T, class Fields>
std::size_t encoded_len(const T& value, Fields&& fields) {
  Sizer sizer;
  fields(sizer, value);
  return sizer.size();
}

/// Encodes `value` into a buffer allocated once at its exact length.
template <class T, class Fields>
Bytes encode(const T& value, Fields&& fields) {
  Bytes out(encoded_len(value, fields));
  Writer writer(out.data());
  fields(writer, value);
  assert(writer.position() == out.data() + out.size());
  return out;
}

}  // namespace corvetail::p2p::protobuf
