#pragma once
// The signed announcement that the author withdrew a message: a DeleteMediaSignal (its
// signature covers "delete_media:" + message id + ":" + group id + ":" + the signer's base58
// peer id + ":" + the time in seconds; the media id is not covered) inside a gossip envelope of
// type 2 whose sender and time are the signal's own.
#include <cstdint>
#include <string>

#include "core/records/moderation.hpp"
#include "p2p/identity/keypair.hpp"

namespace corvetail::app {

struct SignedDeletion {
  core::DeleteMediaSignal signal;
  Bytes envelope;
};

/// `media_cid` may be empty (a message without media, or whose media stays).
SignedDeletion build_delete_media_signal(const p2p::Keypair& signer, std::string message_id, std::string group_id,
                                         std::string media_cid, std::int64_t timestamp);

}  // namespace corvetail::app
