#pragma once
// One opened legacy recovery index brought into the store and the account state: the inbox
// epoch, the blocked people, the private chats, the groups, the chat links and the switch that
// admits requests from group members. Every entry goes through the same steps as a record
// arriving from another device, so what is already here stays as it is; a refused entry is
// counted as malformed, one that failed on the store as to retry, and nothing fails as a whole.
// The keys it wrote are claimed for the running account, so the next change flush publishes
// them.
//
//   auto summary = co_await apply_legacy_index(service, index);
#include <cstdint>
#include <memory>

#include "app/pchat/service/pchat_service.hpp"
#include "core/records/pchat_index.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

struct LegacyIndexSummary {
  std::uint64_t new_chats = 0;
  std::uint64_t updated_chats = 0;
  std::uint64_t new_groups = 0;
  /// Left, already installed, or the id of a private chat.
  std::uint64_t skipped_groups = 0;
  std::uint64_t new_blocks = 0;
  std::uint64_t new_links = 0;
  std::uint64_t updated_links = 0;
  /// Refused by their checks, or clashing with what is here.
  std::uint64_t malformed = 0;
  /// Failed on a store or setting error.
  std::uint64_t to_retry = 0;
  bool allow_changed = false;
  bool epoch_raised = false;

  LegacyIndexSummary& operator+=(const LegacyIndexSummary& other);
  bool operator==(const LegacyIndexSummary&) const = default;
};

/// Holds the service's account-state lock for its whole run, so no flush or sync pass changes
/// the account's projection meanwhile; yields to the runtime before every 64th entry.
p2p::Task<LegacyIndexSummary> apply_legacy_index(std::shared_ptr<PchatService> service, core::IndexV1 index);

}  // namespace corvetail::app::pchat
