#pragma once
// The key-event records: one version of a group key, announced and signed by its creator,
// with the key wrapped once per recipient.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct KeyWrap {
  Bytes recipient;  // the recipient's X25519 public key
  Bytes eph_pub;
  Bytes nonce;
  Bytes sealed;
  bool operator==(const KeyWrap&) const = default;
};

struct KeyEventData {
  std::string group_id;
  std::uint32_t key_version = 0;
  Bytes created_by;  // the creator's peer id bytes
  std::int64_t timestamp = 0;
  std::vector<KeyWrap> wrapped_for;
  Bytes signature;
  bool operator==(const KeyEventData&) const = default;
};

Bytes encode_key_event(const KeyEventData& event);
RecordResult<KeyEventData> decode_key_event(ByteView input);

Bytes encode_key_wrap(const KeyWrap& wrap);

}  // namespace corvetail::core
