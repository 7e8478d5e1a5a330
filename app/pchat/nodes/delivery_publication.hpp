#pragma once
// The own delivery record on the delivery nodes: others find the inbox of an epoch through
// it. A publication probes the nodes, builds the record from the epoch's keys, signs and
// seals it, stores it on every node that offers an inbox (one accepting node is enough) and
// notes in four settings when, for which epoch and on which nodes it went out. Those settings
// decide when the record must go out again.
//
//   auto publishing = publish_delivery_record(service);
//   if (auto published = co_await std::move(publishing); !published) spdlog::info("… {}", published.error());
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "app/pchat/service/pchat_service.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::pchat {

/// The number of nodes that accepted (at least 1), or a sentence for the user.
using PublishResult = tl::expected<std::size_t, std::string>;

/// The own record of `keys` signed at `now`, as the delivery nodes and the contact slots hold
/// it; none when the clock reads before 1970 or the signing fails (both warned).
std::optional<core::DeliveryRecordV1> own_delivery_record(PchatService& service, const InboxKeys& keys, std::int64_t now);

/// Publishes the record of `keys` (the next epoch's, for an inbox renewal).
p2p::Task<PublishResult> publish_delivery_record_with(std::shared_ptr<PchatService> service,
                                                      std::shared_ptr<const InboxKeys> keys);

/// Publishes the record of the current epoch.
p2p::Task<PublishResult> publish_delivery_record(std::shared_ptr<PchatService> service);

/// Whether the record must go out again: never published (or unreadable), another layout,
/// another epoch, or older than 20 days; not within 601 s of the last one; else when a node
/// that offers an inbox now is not among those that took the last one. No traffic.
bool delivery_needs_republish(PchatService& service);

}  // namespace corvetail::app::pchat
