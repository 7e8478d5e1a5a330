#include "app/pchat/requests/pre_read_inbox.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/requests/inbox_poll.hpp"
#include "app/pchat/requests/resolve_roads.hpp"

namespace corvetail::app::pchat {
namespace {

p2p::Task<void> read_inbox_once(std::shared_ptr<PchatService> service) {
  // Group requests wait on their nodes for the poll loop, which holds the same (empty) check.
  auto polling = poll_inbox(std::move(service), ViaProofCheck{});
  co_await std::move(polling);
}

}  // namespace

p2p::Task<void> pre_read_inbox(std::shared_ptr<PchatService> service) {
  auto& timers = *service->transport().timers;
  auto reading = finished_within(p2p::boxed(read_inbox_once(service)), timers, kPreReadLimit);
  if (!co_await std::move(reading)) spdlog::debug("[PCHAT] la lectura previa de la bandeja tardó demasiado");
}

}  // namespace corvetail::app::pchat
