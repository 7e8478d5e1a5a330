#pragma once
// An invitation: one or more groups handed to another person, each with its current key and a
// signature by the exporting node. The same record travels as a ".corve" file, as the same JSON
// text pasted into the interface, and (one group only) as a join link.
//
// The signature proves only that the holder of `signed_by`'s key vouched for this group id, key
// and time. It says nothing about who created the group or whether the signer is a member, so
// no reader may treat `signed_by` as the group's creator: only the id itself proves one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvetail::core {

/// The only format tag this system writes and accepts.
inline constexpr std::string_view kInvitationFormat = "corve-invitation/1";

struct InvitationGroupFile {
  std::string group_id;
  std::string name;
  std::string description;
  std::string key_hex;
  std::uint32_t key_version = 0;
  std::string signed_by;
  std::int64_t timestamp = 0;
  std::string signature;
  // Descriptive only; none of these is signed.
  std::optional<std::string> creator;
  std::optional<std::int64_t> created_at;
  std::optional<std::uint32_t> members;
  std::optional<std::uint32_t> videos;
  std::optional<std::uint32_t> photos;
  // What the group's id was made from: its creator's peer id (text form), the creation instant
  // in nanoseconds and the name at creation. Unsigned too, and needing no signature: a reader
  // proves the creator by making the id again (core/groups/group_creator.hpp), and takes nothing
  // that does not give it.
  std::optional<std::string> creator_peer_id;
  std::optional<std::int64_t> created_at_ns;
  std::optional<std::string> name_at_creation;
  bool operator==(const InvitationGroupFile&) const = default;
};

struct CorveInvitation {
  std::string format;
  std::string exported_by;
  std::int64_t exported_at = 0;
  std::vector<InvitationGroupFile> groups;
  bool operator==(const CorveInvitation&) const = default;
};

}  // namespace corvetail::core
