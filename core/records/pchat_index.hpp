#pragma once
// The private-chat recovery index that earlier versions kept. It is only read, once, to carry
// its content over into the account state; nothing writes it any more.
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/record_decode_error.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::core {

struct ChatEntry {
  Bytes chat_id;
  Bytes chat_key;
  std::uint32_t key_version = 0;
  Bytes peer;
  Bytes peer_pseudo;
  std::string name;
  std::uint32_t state = 0;
  std::uint64_t created_at = 0;
  std::uint32_t via = 0;
  bool verified = false;
  bool created_by_me = false;
  std::string via_group_name;

  bool operator==(const ChatEntry&) const = default;
};

struct GroupEntry {
  std::string id;
  Bytes key;
  std::uint32_t key_version = 0;
  std::string name;
  std::string description;
  std::uint64_t created_at = 0;

  bool operator==(const GroupEntry&) const = default;
};

struct BlockedEntry {
  Bytes peer;
  std::string name;
  std::uint64_t blocked_at = 0;

  bool operator==(const BlockedEntry&) const = default;
};

struct LinkTokenEntry {
  Bytes token;
  std::uint32_t kind = 0;
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  bool used = false;
  std::uint32_t n = 0;
  bool revoked = false;

  bool operator==(const LinkTokenEntry&) const = default;
};

struct IndexV1 {
  std::uint64_t version = 0;
  std::vector<ChatEntry> chats{};
  std::vector<GroupEntry> groups{};
  std::vector<BlockedEntry> blocked{};
  bool allow_from_groups = false;
  std::uint32_t inbox_epoch = 0;
  std::vector<LinkTokenEntry> link_tokens{};
  std::uint64_t updated_at = 0;
  // field 9, padding, is dropped unread

  bool operator==(const IndexV1&) const = default;
};

RecordResult<IndexV1> decode_index_v1(ByteView input);

}  // namespace corvetail::core
