#pragma once
// The album-message pass that opens every seal round: the round's album messages (from the
// watch), those provably the account's own, and for each own one without an "album-source:"
// record the search for the local album it was made from, by an exact match of its content
// ids against a consistent vault snapshot. A message whose album does not turn up waits
// ("album-wait:") and is given up (an empty source) after 30 days, as is an ambiguous one.
// Never fails: problems are logged and end in `undecided` and `clean`. Synchronous.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/vault/cards/album_message_watch.hpp"

namespace corvetail::app {

struct AlbumPassResult {
  std::vector<core::ChatMessage> own_messages;
  std::vector<core::ChatMessage> round_messages;  ///< every message of the round, own or not
  AlbumMessageKeys undecided;
  bool clean = false;  ///< no store error, nothing left undecided by one, the vault settled
};

/// How the matching ended: an error that ended it, else its count of per-message errors and
/// whether the vault was not settled.
struct AlbumMatchOutcome {
  std::optional<std::string> error;
  std::size_t error_count = 0;
  bool not_settled = false;
};

/// Logs an unclean outcome; true only for a clean one.
bool report_album_pass_outcome(const AlbumMatchOutcome& outcome);

/// `now` is the Unix time of the round, in seconds.
AlbumPassResult run_album_message_pass(AlbumMessageWatch& watch, core::SqliteStore& store, ByteView own_peer_id,
                                       std::int64_t now);

}  // namespace corvetail::app
