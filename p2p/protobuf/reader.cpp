/*
 * Decodes protocol-buffer wire data in place, moving at_ towards end_. Reader handles the raw
 * parts: varints, keys and the skipping of whole fields. Field reads one value after its key,
 * checks the wire type first, and tags a failure with the record and field name. Low-level readers
 * return a C string, null for success, which their callers turn into a DecodeError.
 */
#include "p2p/protobuf/reader.hpp"

#include <bit>
#include <limits>

#include "p2p/util/byte_order.hpp"
#include "p2p/util/utf8.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p::protobuf {
namespace {

constexpr const char* unexpected_end_group = "unexpected end group tag";
constexpr const char* recursion_limit_reached = "recursion limit reached";

tl::unexpected<DecodeError> failure(std::string description) {
  return tl::unexpected(DecodeError{std::move(description), {}});
}

}  // namespace

// Parses from a copy of the remaining range, so at_ moves only when the varint was good.
const char* Reader::varint_slow(std::uint64_t& out) {
  ByteView rest(at_, end_);
  auto value = read_uvarint_lenient(rest);
  if (!value) return invalid_varint;
  out = *value;
  at_ = rest.data();
  return nullptr;
}

const char* Reader::little_endian64(std::uint64_t& out) {
  if (end_ - at_ < 8) return buffer_underflow;
  out = load_le64(at_);
  at_ += 8;
  return nullptr;
}

// Splits a key into its low three bits, the wire type, and the field number above them: 18 gives
// wire type 2 and number 2. Keys over 32 bits are refused before the shift, which keeps the number
// within 29 bits and the narrowing cast lossless.
Status Reader::key_slow(std::uint32_t& number, WireType& type) {
  std::uint64_t value = 0;
  if (const char* error = varint(value)) return failure(error);
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return failure("invalid key value: " + std::to_string(value));
  }
  const auto wire = static_cast<std::uint8_t>(value & 7);
  if (wire > 5) return failure("invalid wire type value: " + std::to_string(wire));
  number = static_cast<std::uint32_t>(value >> 3);
  if (number == 0) return failure("invalid tag value: 0");
  type = static_cast<WireType>(wire);
  return {};
}

// Steps over one value whose key is already read. Fixed and delimited types only set length, and
// the shared check at the end moves at_; a group is consumed field by field until the end tag with
// its own number. Each nesting level costs one of depth_: at depth_ 1 an empty group passes, but a
// field inside it is refused.
Status Reader::skip(std::uint32_t number, WireType type) {
  if (depth_ == 0) return failure(recursion_limit_reached);
  std::uint64_t ignored = 0;
  std::size_t length = 0;
  const char* error = nullptr;
  switch (type) {
    case WireType::Varint:
      error = varint(ignored);
      break;
    case WireType::SixtyFourBit:
      length = 8;
      break;
    case WireType::ThirtyTwoBit:
      length = 4;
      break;
    case WireType::LengthDelimited:
      if ((error = varint(ignored))) break;
      // Compared as 64-bit values, so a huge length cannot be shortened by the cast below and slip
      // through.
      if (ignored > static_cast<std::uint64_t>(end_ - at_)) return failure(buffer_underflow);
      length = static_cast<std::size_t>(ignored);
      break;
    case WireType::StartGroup:
      for (;;) {
        std::uint32_t inner_number = 0;
        WireType inner_type = WireType::Varint;
        if (auto status = key(inner_number, inner_type); !status) return status;
        if (inner_type == WireType::EndGroup) {
          if (inner_number != number) return failure(unexpected_end_group);
          break;
        }
        --depth_;
        auto status = skip(inner_number, inner_type);
        // Restored before the status is looked at, so a failure leaves depth_ as it was.
        ++depth_;
        if (!status) return status;
      }
      break;
    // The group loop takes its own end tags, so one that gets here has no open group.
    case WireType::EndGroup:
      return failure(unexpected_end_group);
  }
  if (error) return failure(error);
  if (length > static_cast<std::size_t>(end_ - at_)) return failure(buffer_underflow);
  at_ += length;
  return {};
}

tl::unexpected<DecodeError> Field::fail(std::string_view name, std::string description) const {
  return annotate(name, DecodeError{std::move(description), {}});
}

// Appends to the path, so an error passed outwards through several records lists the innermost
// first.
tl::unexpected<DecodeError> Field::annotate(std::string_view name, DecodeError error) const {
  error.path.push_back(PathEntry{std::string(record_), std::string(name)});
  return tl::unexpected(std::move(error));
}

tl::unexpected<DecodeError> Field::wrong_wire_type(std::string_view name, WireType expected) const {
  return fail(name, "invalid wire type: " + std::string(wire_type_name(type_)) + " (expected " +
                        std::string(wire_type_name(expected)) + ")");
}

Status Field::varint(std::string_view name, std::uint64_t& out) {
  if (auto status = expect(name, WireType::Varint); !status) return status;
  if (const char* error = reader_.varint(out)) return fail(name, error);
  return {};
}

Status Field::delimited(std::string_view name, std::size_t& length) {
  if (auto status = expect(name, WireType::LengthDelimited); !status) return status;
  if (const char* error = reader_.length(length)) return fail(name, error);
  return {};
}

Status Field::string(std::string_view name, std::string& out) {
  std::size_t length = 0;
  if (auto status = delimited(name, length); !status) return status;
  const ByteView text(reader_.at_, length);
  // Checked before out is assigned, so a bad string leaves the old value in place.
  if (!is_utf8(text)) return fail(name, "invalid string value: data is not UTF-8 encoded");
  out.assign(reinterpret_cast<const char*>(text.data()), length);
  reader_.at_ += length;
  return {};
}

Status Field::bytes(std::string_view name, Bytes& out) {
  std::size_t length = 0;
  if (auto status = delimited(name, length); !status) return status;
  out.assign(reader_.at_, reader_.at_ + length);
  reader_.at_ += length;
  return {};
}

Status Field::strings(std::string_view name, std::vector<std::string>& out) {
  return string(name, out.emplace_back());
}

Status Field::uint64(std::string_view name, std::uint64_t& out) { return varint(name, out); }

Status Field::int64(std::string_view name, std::int64_t& out) {
  std::uint64_t value = 0;
  if (auto status = varint(name, value); !status) return status;
  out = static_cast<std::int64_t>(value);
  return {};
}

Status Field::uint32(std::string_view name, std::uint32_t& out) {
  std::uint64_t value = 0;
  if (auto status = varint(name, value); !status) return status;
  // Keeps the low 32 bits instead of failing: 4294967301 becomes 5.
  out = static_cast<std::uint32_t>(value);
  return {};
}

Status Field::int32(std::string_view name, std::int32_t& out) {
  std::uint64_t value = 0;
  if (auto status = varint(name, value); !status) return status;
  // A negative value arrives sign-extended to 64 bits: -1 comes as 18446744073709551615, whose low
  // 32 bits give -1 again.
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  return {};
}

Status Field::boolean(std::string_view name, bool& out) {
  std::uint64_t value = 0;
  if (auto status = varint(name, value); !status) return status;
  out = value != 0;
  return {};
}

Status Field::float64(std::string_view name, double& out) {
  std::uint64_t bits = 0;
  if (auto status = fixed64(name, bits); !status) return status;
  out = std::bit_cast<double>(bits);
  return {};
}

Status Field::fixed64(std::string_view name, std::uint64_t& out) {
  if (auto status = expect(name, WireType::SixtyFourBit); !status) return status;
  if (const char* error = reader_.little_endian64(out)) return fail(name, error);
  return {};
}

}  // namespace corvetail::p2p::protobuf
