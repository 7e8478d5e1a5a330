#pragma once
// The identify record as it travels: who the sender is, where it listens, what it serves
// and where it sees the receiver. Optional fields remember whether they were present, so a
// push can tell "absent" from "empty".
#include <optional>
#include <string>
#include <vector>

#include "p2p/protobuf/decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::identify {

struct IdentifyMessage {
  std::optional<Bytes> public_key;           // 1
  std::vector<Bytes> listen_addrs;           // 2
  std::vector<std::string> protocols;        // 3
  std::optional<Bytes> observed_addr;        // 4
  std::optional<std::string> protocol_version;  // 5
  std::optional<std::string> agent_version;     // 6

  bool operator==(const IdentifyMessage&) const = default;
};

/// Fields in the order 5, 6, 1, 2…, 4, 3…; a present optional field is written even when empty.
Bytes encode_identify_message(const IdentifyMessage& message);

/// Last occurrence wins for optional fields; unknown fields are dropped; texts must be UTF-8.
protobuf::Decoded<IdentifyMessage> decode_identify_message(ByteView bytes);

}  // namespace corvetail::p2p::identify
