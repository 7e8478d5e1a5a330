#pragma once
// What a comparison with a sibling reads from the store, each a synchronous step for a blocking
// worker: the own item set it reconciles (with the excess notes kept for that sibling), and the
// look-ups that turn a need list into a fetch plan.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/history/comparison_driver.hpp"
#include "core/store/known_absent.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

/// The group's message keys and its recent known-absent notes (written after `started_at` minus
/// seven days), merged ascending without repeats, so that an item refused lately is not asked
/// again; and the sibling's excess notes, whose use is recorded at `started_at`. The first failing
/// read fails the whole.
Result<OwnItemSet> load_own_item_set(SqliteStore& store, std::string_view group_id, const p2p::PeerId& sibling,
                                     std::int64_t started_at);

/// Of a need list: the ids deleted here, the local times of the ids stored here, and the time of
/// the group's oldest message (0 when it has none).
Result<NeedLookups> look_up_needs(SqliteStore& store, std::string_view group_id, const std::vector<ReconItem>& needs);

/// The forms of one message key in the reconciliation and in the store. An item whose time is
/// negative or whose id is not 1 to 128 bytes of UTF-8 has no store form.
ReconItem recon_item_of(const StampedId& key);
std::optional<StampedId> stamped_id_of(const ReconItem& item);

}  // namespace corvetail::core
