#pragma once
// What the reading half of a sync pass hands to its publishing half: the roots and page copies
// read, and what this device's own notes prove about the pages it did not fetch.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pchat/account/sync/account_objects_io.hpp"
#include "app/pchat/account/sync/account_sync.hpp"

namespace corvetail::app::pchat {

struct AccountRead {
  /// By (version, node); the newest is the last.
  std::vector<RootCopy> roots;
  std::vector<std::string> root_others;
  std::uint32_t root_layout = 1;
  /// Page index → the largest version any root read references.
  std::map<std::uint32_t, std::uint64_t> referenced;
  /// Page index → its copies by (version, node); the newest is the last.
  PageRead fetched;
  /// Pages not fetched: a note proves this device merged the referenced version.
  std::map<std::uint32_t, PageNote> known;
  /// Pages of this device's own unfinished publication.
  std::map<std::uint32_t, PageNote> own_pending;
  bool publishing = false;
  std::uint32_t pub_layout = 0;
  std::uint32_t pages_read = 0;
  bool complete = false;
  bool newer_page = false;
};

/// The publishing half, after a complete read was merged and applied: the layout, the pages
/// that differ from the nodes, then publication or catch-up. `dirty` is the "acct:dirty" token
/// read before it. Gives `rerun`.
p2p::Task<bool> publish_account_state(AccountSyncParts parts, std::shared_ptr<const AccountRead> read,
                                      std::vector<core::AcctEntry> snapshot, std::optional<std::string> dirty,
                                      AccountSyncReport* report);

}  // namespace corvetail::app::pchat
