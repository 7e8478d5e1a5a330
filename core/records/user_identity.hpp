#pragma once
// The node's own profile, the whole content of "profile.bin".
#include <cstdint>
#include <string>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct UserIdentity {
  Bytes peer_id;
  std::string display_name;
  std::string avatar_cid;
  std::int64_t created_at = 0;
  Bytes signature;  // passed through unchanged; nothing verifies it

  bool operator==(const UserIdentity&) const = default;
};

Bytes encode_user_identity(const UserIdentity& identity);
RecordResult<UserIdentity> decode_user_identity(ByteView input);

}  // namespace corvetail::core
