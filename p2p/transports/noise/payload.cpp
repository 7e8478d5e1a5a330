/*
 * Encodes and decodes the handshake payload as protocol-buffer fields, and reads and prints
 * certificate hashes. Encoding runs in two passes: the size functions measure, then the writer
 * fills a buffer of exactly that size, so both must agree on which fields are present. Decoding
 * pulls keys from a FieldReader, takes the known fields and skips the others; the first error ends
 * it and carries the path of the field where it arose.
 */
#include "p2p/transports/noise/payload.hpp"

#include <sodium.h>

#include "p2p/protobuf/writer.hpp"
#include "p2p/util/utf8.hpp"
#include "p2p/util/varint.hpp"

namespace corvetail::p2p::noise {
namespace {

using protobuf::DecodeError;
using protobuf::Decoded;
using protobuf::WireType;

// The 1 is the field key, which fits one byte for numbers up to 15. A 32-byte value takes 1 + 1 +
// 32 = 34 bytes, a 300-byte one 1 + 2 + 300 = 303.
std::size_t entry_size(std::size_t length) { return 1 + uvarint_size(length) + length; }

// Measures the body alone, without the record's own key and length. Empty list entries still count
// 2 bytes each, as encode_payload writes them too.
std::size_t extensions_size(const NoiseExtensions& extensions) {
  std::size_t size = 0;
  for (const Bytes& hash : extensions.webtransport_certhashes) size += entry_size(hash.size());
  for (const std::string& name : extensions.stream_muxers) size += entry_size(name.size());
  return size;
}

// Must write exactly entry_size(bytes.size()) bytes, since the output was sized by that function.
void write_entry(protobuf::Writer& writer, std::uint32_t number, ByteView bytes) {
  writer.key(number, WireType::LengthDelimited);
  writer.varint(bytes.size());
  writer.raw(bytes.data(), bytes.size());
}

/// Reads protocol-buffer fields one at a time; varints may be up to 10 bytes, minimal or not.
class FieldReader {
 public:
  // The reader keeps a view and shortens it from the front as it reads, so the bytes behind
  // `input` must outlive it and the views it returns.
  FieldReader(ByteView input, std::string record) : input_(input), record_(std::move(record)) {}

  bool done() const { return input_.empty(); }

  Decoded<std::uint64_t> varint() {
    auto value = read_uvarint_lenient(input_);
    if (!value) return fail("", "invalid varint");
    return *value;
  }

  // The low 3 bits are the wire type and the rest is the field number: 0x22 is 34, giving type 2
  // and number 4. Types 6 and 7 are refused here, so the cast yields a real WireType.
  Decoded<std::pair<std::uint32_t, WireType>> key() {
    auto raw = varint();
    if (!raw) return tl::unexpected(raw.error());
    if (*raw > 0xffffffffu) return fail("", "invalid key value: " + std::to_string(*raw));
    const auto type = static_cast<std::uint32_t>(*raw & 7);
    const auto number = static_cast<std::uint32_t>(*raw >> 3);
    if (type > 5) return fail("", "invalid wire type value: " + std::to_string(type));
    if (number == 0) return fail("", "invalid tag value: 0");
    return std::pair{number, static_cast<WireType>(type)};
  }

  Decoded<ByteView> delimited(std::string_view field, WireType type) {
    if (type != WireType::LengthDelimited) return fail(field, "invalid wire type");
    auto length = varint();
    // The length's error is wrapped again because varint reports it without a path, and here the
    // field is known.
    if (!length) return fail(field, length.error().description);
    // Checked before the view is cut, as first() must not be asked for more than is left: a length
    // of 5 with 3 bytes remaining fails.
    if (*length > input_.size()) return fail(field, "buffer underflow");
    ByteView value = input_.first(*length);
    input_ = input_.subspan(*length);
    return value;
  }

  /// Skips a field of another number, groups included.
  protobuf::Status skip(std::uint32_t number, WireType type, int depth = 0) {
    switch (type) {
      case WireType::Varint: {
        auto value = varint();
        if (!value) return tl::unexpected(value.error());
        return {};
      }
      case WireType::SixtyFourBit: return advance(8);
      case WireType::ThirtyTwoBit: return advance(4);
      case WireType::LengthDelimited: {
        auto value = delimited("", type);
        if (!value) return tl::unexpected(value.error());
        return {};
      }
      case WireType::StartGroup:
        // Nested groups recurse, so the depth limit keeps input from exhausting the stack. The
        // outermost group has depth 0; one at depth 101 is refused.
        if (depth > 100) return fail("", "recursion limit reached");
        for (;;) {
          auto inner = key();
          if (!inner) return tl::unexpected(inner.error());
          if (inner->second == WireType::EndGroup) {
            // A group ends only at an end key with its own number: group 7 closed by end key 8 is
            // an error. Inner groups consume their own end keys in the recursive call.
            if (inner->first != number) return fail("", "unexpected end group tag");
            return {};
          }
          if (auto skipped = skip(inner->first, inner->second, depth + 1); !skipped) return skipped;
        }
      // Reached for an end key outside any open group, since the loop above handles the others.
      case WireType::EndGroup: return fail("", "unexpected end group tag");
    }
    return {};
  }

  // Builds the error without consuming input. An empty field name leaves the path empty, for
  // failures not tied to a known field.
  tl::unexpected<DecodeError> fail(std::string_view field, std::string description) const {
    DecodeError error{std::move(description), {}};
    if (!field.empty()) error.path.push_back({record_, std::string(field)});
    return tl::unexpected(std::move(error));
  }

 private:
  protobuf::Status advance(std::size_t count) {
    if (input_.size() < count) return fail("", "buffer underflow");
    input_ = input_.subspan(count);
    return {};
  }

  ByteView input_;
  std::string record_;
};

Decoded<NoiseExtensions> decode_extensions(ByteView bytes) {
  FieldReader reader(bytes, "NoiseExtensions");
  NoiseExtensions extensions;
  while (!reader.done()) {
    auto key = reader.key();
    if (!key) return tl::unexpected(key.error());
    auto [number, type] = *key;
    // Both fields are lists, so each occurrence appends an entry in input order.
    if (number == 1 || number == 2) {
      auto value = reader.delimited(number == 1 ? "webtransport_certhashes" : "stream_muxers", type);
      if (!value) return tl::unexpected(value.error());
      if (number == 1) {
        extensions.webtransport_certhashes.emplace_back(value->begin(), value->end());
      } else {
        if (!is_utf8(*value)) {
          return reader.fail("stream_muxers", "invalid string value: data is not UTF-8 encoded");
        }
        extensions.stream_muxers.emplace_back(as_text(*value));
      }
    } else if (auto skipped = reader.skip(number, type); !skipped) {
      return tl::unexpected(skipped.error());
    }
  }
  return extensions;
}

}  // namespace

// Empty key and signature are left out entirely, while extensions count whenever present: an empty
// record adds 2 bytes, its key and a zero length.
std::size_t noise_payload_size(const NoiseHandshakePayload& payload) {
  std::size_t size = 0;
  if (!payload.identity_key.empty()) size += entry_size(payload.identity_key.size());
  if (!payload.identity_sig.empty()) size += entry_size(payload.identity_sig.size());
  if (payload.extensions) size += entry_size(extensions_size(*payload.extensions));
  return size;
}

void encode_payload(const NoiseHandshakePayload& payload, Bytes& out) {
  const std::size_t start = out.size();
  // The resize must precede the writer, which holds a raw pointer that a later reallocation would
  // leave dangling.
  out.resize(start + noise_payload_size(payload));
  protobuf::Writer writer(out.data() + start);
  // These conditions must match noise_payload_size; a field written but not counted would run past
  // the buffer.
  if (!payload.identity_key.empty()) write_entry(writer, 1, payload.identity_key);
  if (!payload.identity_sig.empty()) write_entry(writer, 2, payload.identity_sig);
  if (payload.extensions) {
    writer.key(4, WireType::LengthDelimited);
    // The length goes before the entries, so the body is measured again rather than patched in
    // afterwards.
    writer.varint(extensions_size(*payload.extensions));
    for (const Bytes& hash : payload.extensions->webtransport_certhashes) write_entry(writer, 1, hash);
    for (const std::string& name : payload.extensions->stream_muxers) write_entry(writer, 2, as_bytes(name));
  }
}

protobuf::Decoded<NoiseHandshakePayload> decode_payload(ByteView bytes) {
  FieldReader reader(bytes, "NoiseHandshakePayload");
  NoiseHandshakePayload payload;
  while (!reader.done()) {
    auto key = reader.key();
    if (!key) return tl::unexpected(key.error());
    auto [number, type] = *key;
    if (number == 1 || number == 2) {
      auto value = reader.delimited(number == 1 ? "identity_key" : "identity_sig", type);
      if (!value) return tl::unexpected(value.error());
      (number == 1 ? payload.identity_key : payload.identity_sig).assign(value->begin(), value->end());
    } else if (number == 4) {
      auto value = reader.delimited("extensions", type);
      if (!value) return tl::unexpected(value.error());
      auto extensions = decode_extensions(*value);
      if (!extensions) {
        DecodeError error = extensions.error();
        // The path grows outward: the inner record's step, if any, comes first, then this one.
        error.path.push_back({"NoiseHandshakePayload", "extensions"});
        return tl::unexpected(std::move(error));
      }
      // A second extensions field replaces the first whole, lists included: one with hash A
      // followed by one with hash B leaves only B.
      payload.extensions = std::move(*extensions);
    } else if (auto skipped = reader.skip(number, type); !skipped) {
      return tl::unexpected(skipped.error());
    }
  }
  return payload;
}

CerthashSet decode_certhashes(const std::vector<Bytes>& entries) {
  CerthashSet hashes;
  for (const Bytes& entry : entries) {
    ByteView input = entry;
    // A dropped entry raises no error here; an initiator that demands that hash finds it missing
    // in finish.
    if (auto hash = Multihash::read(input)) hashes.insert(*hash);
  }
  return hashes;
}

std::string certhashes_text(const CerthashSet& hashes) {
  std::string text;
  for (const Multihash& hash : hashes) {
    Bytes bytes = hash.to_bytes();
    // The length libsodium reports includes the terminating zero, which the resize below cuts off:
    // 34 bytes need 47 here and leave 46 characters.
    std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    text += "/certhash/u" + encoded;  // 'u': the multibase prefix of unpadded base64url
  }
  return text;
}

}  // namespace corvetail::p2p::noise
