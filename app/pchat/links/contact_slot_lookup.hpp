#pragma once
// Finding a group member's delivery record in the member's contact slots on the inbox nodes:
// all four slots are read on every node offering an inbox, and the newest record that opens
// and is at most 120 days old wins (a higher epoch first, then a later time).
//
//   auto looking = lookup_contact_slot(service, group_id, member_peer);
//   ContactLookup found = co_await std::move(looking);
#include <memory>
#include <string>
#include <variant>

#include "app/pchat/service/pchat_service.hpp"
#include "core/records/pchat_records.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

namespace contact_lookup {
struct Found {
  core::DeliveryRecordV1 record;
};
/// Nodes answered, and every answer said the slots do not exist.
struct NotAccepting {};
/// Some node answered but no usable slot came; also a group without a usable key.
struct NoContact {};
/// No node offers an inbox, or none answered with a record or its absence.
struct NoNodes {};
}  // namespace contact_lookup

using ContactLookup =
    std::variant<contact_lookup::Found, contact_lookup::NotAccepting, contact_lookup::NoContact, contact_lookup::NoNodes>;

/// Never fails: node failures only shape the outcome (and reach the node table).
p2p::Task<ContactLookup> lookup_contact_slot(std::shared_ptr<PchatService> service, std::string group_id,
                                             Bytes member_peer);

}  // namespace corvetail::app::pchat
