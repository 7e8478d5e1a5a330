#pragma once
// The record every Noise handshake message carries: the sender's identity key, its signature
// over the Noise static key, and optional extensions.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "p2p/multiformats/multihash.hpp"
#include "p2p/protobuf/decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::noise {

struct NoiseExtensions {
  std::vector<Bytes> webtransport_certhashes;  // field 1
  std::vector<std::string> stream_muxers;      // field 2; read and ignored
  bool operator==(const NoiseExtensions&) const = default;
};

struct NoiseHandshakePayload {
  Bytes identity_key;                         // field 1
  Bytes identity_sig;                         // field 2
  std::optional<NoiseExtensions> extensions;  // field 4
  bool operator==(const NoiseHandshakePayload&) const = default;
};

using CerthashSet = std::set<Multihash>;

/// Encoded size from the known fields only.
std::size_t noise_payload_size(const NoiseHandshakePayload& payload);
/// Appends exactly `noise_payload_size(payload)` bytes.
void encode_payload(const NoiseHandshakePayload& payload, Bytes& out);
/// Unknown fields are skipped; a repeated singular field keeps its last occurrence.
protobuf::Decoded<NoiseHandshakePayload> decode_payload(ByteView bytes);

/// Entries that do not read as a multihash are dropped; duplicates collapse.
CerthashSet decode_certhashes(const std::vector<Bytes>& entries);
/// Each hash as a "/certhash/<multibase>" component, concatenated without separators.
std::string certhashes_text(const CerthashSet& hashes);

}  // namespace corvetail::p2p::noise
