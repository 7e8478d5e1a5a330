#pragma once
// Reading the current inbox on one delivery node: every item the node holds after the
// position already read there, page after page (100 items a page, 20 pages at most), sorted by
// the node's times. The position read so far is kept per node under "pchat:cursor:<node>" as
// "<epoch>:<position>"; read under another epoch it counts as 0, and it only moves forward.
//
//   auto fetching = fetch_inbox_items(service, node, *keys);
//   if (auto fetch = co_await std::move(fetching)) ... save_inbox_cursor(*service, node, epoch, position);
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pchat/requests/inbox_page.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr std::uint32_t kInboxPageItems = 100;
inline constexpr std::uint32_t kInboxPagesPerFetch = 20;

struct InboxFetch {
  std::string node;
  /// By time, ascending; items of equal time in the order the node gave them.
  std::vector<InboxItem> items;
  std::int64_t highest_ts = 0;
  /// The last page read was not full.
  bool complete = true;
};

/// One page of the inbox of `keys` on `node` after the time `after`, signed now: one call, no
/// repeat; a failure is accounted in the node table.
p2p::Task<NodeOutcome> read_inbox_page(std::shared_ptr<PchatService> service, std::string node,
                                       std::shared_ptr<const InboxKeys> keys, std::int64_t after);

/// None when the first page brings no answer of class `Ok`; a later page that fails keeps what
/// was read and leaves the fetch incomplete. Entries with a malformed id, time or blob are
/// skipped silently.
p2p::Task<std::optional<InboxFetch>> fetch_inbox_items(std::shared_ptr<PchatService> service, std::string node,
                                                       std::shared_ptr<const InboxKeys> keys);

/// The position read on `node` in `epoch`; 0 when none is kept for that epoch.
std::int64_t read_inbox_cursor(PchatService& service, std::string_view node, std::uint32_t epoch);
/// Moves the position forward only; a first position in a new epoch replaces the old epoch's.
void save_inbox_cursor(PchatService& service, std::string_view node, std::uint32_t epoch, std::int64_t position);

}  // namespace corvetail::app::pchat
