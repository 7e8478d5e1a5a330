#pragma once
// The reads behind the reputation commands, over the store alone: a person's global score and
// the figures of their standing in one group. Scores are only read here (the periodic
// reputation work stores them); the group figure is computed from the raw counts. Blocking.
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/records/reputation_records.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The stored global score of the peer text exactly as given; 0.5 without one (or when the
/// store fails), not the 0.05 of a new row.
double global_score_or_default(core::SqliteStore& store, std::string_view peer_text);

/// The group figures of the person at `now` (Unix seconds); the sentence when the group is a
/// private chat or the peer id does not parse.
tl::expected<PeerReputation, std::string> peer_reputation(core::SqliteStore& store, std::string_view peer_text,
                                                          std::string_view group_id, std::int64_t now);

}  // namespace corvetail::app
