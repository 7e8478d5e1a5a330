#pragma once
// Finding a group member's delivery record in the contact slots the member keeps on the
// delivery nodes: all four slots are read on every node that offers an inbox (eight nodes at a
// time), each answer is opened under the group key, and the freshest record of at most 120 days
// wins (higher epoch, then later time; the first found on a full tie). Without a record, the
// answers tell apart a member who keeps no slot at all (every answer "not_found") from one the
// nodes could not show.
//
//   auto looking = lookup_contact_slot(service, group_id, member_peer);
//   if (auto* found = std::get_if<contact_lookup::Found>(&(co_await std::move(looking)))) ...
#include <cstdint>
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
/// Nodes answered, and every answer was "not_found".
struct NotAccepting {};
/// No usable slot; some node answered otherwise. Also: no key for the group.
struct NoContact {};
/// No node offers an inbox, or none answered with a slot or "not_found".
struct NoNodes {};
}  // namespace contact_lookup

using ContactLookup =
    std::variant<contact_lookup::Found, contact_lookup::NotAccepting, contact_lookup::NoContact, contact_lookup::NoNodes>;

p2p::Task<ContactLookup> lookup_contact_slot(std::shared_ptr<PchatService> service, std::string group_id,
                                             Bytes member_peer);

}  // namespace corvetail::app::pchat
