#pragma once
// Moving to a new inbox: the next epoch's keys, its delivery record published on the nodes,
// every own chat link still valid revoked, the new epoch stored (and claimed for this account),
// then the old inbox cleared on the nodes that held it for at most 20 s; what is left stays in
// the clean-up map for the clean-up pass. Existing chats do not change, and items sealed to an
// earlier epoch still open. One renewal at a time: a second one waits and moves one epoch on.
//
//   auto renewing = renew_inbox(service);
//   if (auto renewed = co_await std::move(renewing)) ... renewed->epoch
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::pchat {

inline constexpr p2p::Duration kRenewalCleanupLimit = std::chrono::seconds(20);

struct RenewOutcome {
  std::uint64_t revoked_links = 0;
  std::uint32_t epoch = 0;
  /// No node of the old epoch is left to clear.
  bool cleanup_complete = false;
  bool operator==(const RenewOutcome&) const = default;
};

/// The outcome, or the sentence for the user; before the new epoch is stored nothing but the
/// publication has reached the nodes.
p2p::Task<tl::expected<RenewOutcome, std::string>> renew_inbox(std::shared_ptr<PchatService> service);

}  // namespace corvetail::app::pchat
