#pragma once
// The contacts step, run by the "contactos" loop: contact-slot passes one after another while
// each did work and left some pending, at most 100 per run; a pass that finds another one
// running is tried again 30 s later, and the fourth such pass within one run ends it.
//
//   auto stepping = refresh_contact_slots(service, stop);
//   const ContactStepSummary summary = co_await std::move(stepping);
#include <cstdint>
#include <memory>

#include "app/pchat/links/contact_slot_pass.hpp"
#include "app/pchat/runtime/supervised_pass.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

inline constexpr std::uint32_t kContactPassesPerStep = 100;

struct ContactStepSummary {
  /// The counters of every pass that ran, summed.
  std::uint64_t published = 0;
  std::uint64_t deleted = 0;
  std::uint64_t failed = 0;
  std::uint64_t occupied = 0;
  /// Of the last pass that was not busy.
  std::uint64_t pending = 0;
  bool no_nodes = false;
  /// Ended by the stop signal or by too many busy passes.
  bool stopped = false;
  bool operator==(const ContactStepSummary&) const = default;
};

p2p::Task<ContactStepSummary> refresh_contact_slots(std::shared_ptr<PchatService> service,
                                                   std::shared_ptr<StopSignal> stop);

}  // namespace corvetail::app::pchat
