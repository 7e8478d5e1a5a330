#pragma once
// The expiry of one source's requests: the per-source step of the ledger's expiry sweep. The
// caller holds the ledger mutex; times are on the ledger clock.
#include <cstdint>
#include <vector>

#include "app/downloads/ledger/ledger_records.hpp"

namespace corvetail::app::downloads {

/// One request the sweep expired; `change` is `Expiry` when it halved the window to a new value.
struct ExpiredEntry {
  std::uint64_t request_id = 0;
  std::uint32_t old_window = 0;
  std::uint32_t new_window = 0;
  WindowChange change = WindowChange::Unchanged;
};

/// Marks expired the source's entries not yet expired whose due time is at or before `now`, in
/// (due time, id) order. Each zeroes `acked_bytes`; one that started at or after the last shrink
/// opens a new loss episode and halves the window (at least 1).
std::vector<ExpiredEntry> expire_source_requests(SourceState& source, Duration now);

}  // namespace corvetail::app::downloads
