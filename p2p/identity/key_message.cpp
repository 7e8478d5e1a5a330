/*
 * Converts between KeyMessage and its protobuf bytes, for public and private keys alike. Reading
 * passes the fields through one callback, and writing lays the same two fields out by hand. As the
 * data may be a private key, the callback zeroes a data buffer before dropping it.
 */
#include "p2p/identity/key_message.hpp"

#include <sodium.h>

#include "p2p/identity/public_key.hpp"
#include "p2p/protobuf/reader.hpp"

namespace corvetail::p2p {
namespace {

// A negative or unknown type becomes RSA, so the read succeeds and the caller then refuses the key
// type.
std::uint64_t known_key_type(std::int32_t value) {
  switch (value) {
    case kKeyTypeEd25519:
    case kKeyTypeSecp256k1:
    case kKeyTypeEcdsa: return static_cast<std::uint64_t>(value);
    default: return kKeyTypeRsa;
  }
}

protobuf::Status key_message_field(protobuf::Field& field, KeyMessage& message) {
  switch (field.number()) {
    case 1: {
      std::int32_t key_type = 0;
      if (auto status = field.int32("Type", key_type); !status) return status;
      message.key_type = known_key_type(key_type);
      return {};
    }
    case 2: {
      // A repeated field replaces the earlier value; that one may be secret, so wipe it.
      Bytes data;
      if (auto status = field.bytes("Data", data); !status) {
        wipe_allocation(data);
        return status;
      }
      wipe_allocation(message.data);
      message.data = std::move(data);
      return {};
    }
    default: return field.skip();
  }
}

}  // namespace

tl::expected<KeyMessage, std::string> read_key_message(ByteView bytes) {
  auto message = protobuf::decode<KeyMessage>(bytes, "KeyMessage", key_message_field);
  if (!message) return tl::unexpected(message.error().text());
  return std::move(*message);
}

Bytes write_key_message(std::uint64_t key_type, ByteView data) {
  Bytes out;
  // For data under 128 bytes the length takes one byte, so this is exact: 64 bytes give 68. No
  // reallocation then leaves a stray copy of a secret behind.
  out.reserve(4 + data.size());
  out.push_back(0x08);
  out.push_back(static_cast<std::uint8_t>(key_type));
  protobuf_write_bytes_field(out, 0x12, data);
  return out;
}

DecodingError key_type_not_enabled(std::uint64_t key_type) {
  const char* name = key_type == kKeyTypeSecp256k1 ? "secp256k1" : key_type == kKeyTypeEcdsa ? "ecdsa" : "rsa";
  return DecodingError{std::string("the `") + name + "` feature is not enabled", std::nullopt};
}

void wipe_allocation(Bytes& buffer) {
  if (buffer.capacity() > 0) sodium_memzero(buffer.data(), buffer.capacity());
}

}  // namespace corvetail::p2p
