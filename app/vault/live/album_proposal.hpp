#pragma once
// An album proposal: a follower's group message that names a live album by its address (the
// author's Nostr key and the album's identifier) and lists files of the follower's vault for
// the author to take in. Stored, sealed for the group and published like any message; its
// files are announced unless the group is a private chat. Blocking.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "app/records/message_info.hpp"

namespace corvetail::app {

class AppState;

inline constexpr std::string_view kAlbumProposalType = "application/x-corvetail-album-proposal";

struct LiveAlbumProposalFile {
  std::string cid;
  std::string filename;
  std::string mime_type;
  std::int64_t size = 0;
};

/// The proposal as the interface shows it, or the sentence for the user.
tl::expected<MessageInfo, std::string> publish_album_proposal(const AppState& state, const std::string& group_id,
                                                             const std::string& pubkey, const std::string& d,
                                                             const std::vector<LiveAlbumProposalFile>& files);

}  // namespace corvetail::app
