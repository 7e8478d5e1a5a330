/*
 * Both steps probe the nodes, ask `delivery_needs_republish` and publish only if it says so. The
 * start step waits for the host to be ready before anything else, while the periodic one waits
 * only when it is about to publish. A failed publication is logged and not retried here.
 */
#include "app/pchat/runtime/delivery_steps.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/nodes/delivery_publication.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"

namespace corvetail::app::pchat {

p2p::Task<void> publish_mailbox_at_start(std::shared_ptr<PchatService> service) {
  auto ready = service->env().host_ready();
  co_await std::move(ready);
  // Only the node table it refreshes counts here: the rule below reads it.
  auto probing = probe_inbox_nodes(service);
  (void)co_await std::move(probing);
  if (!delivery_needs_republish(*service)) co_return;
  auto publishing = publish_delivery_record(service);
  const auto published = co_await std::move(publishing);
  if (!published) spdlog::info("[PCHAT] el buzón no se publicó en el arranque: {}", published.error());
}

p2p::Task<void> refresh_delivery_record(std::shared_ptr<PchatService> service) {
  auto probing = probe_inbox_nodes(service);
  const auto nodes = co_await std::move(probing);
  // With no inbox node found, the step ends without asking the rule or waiting for the host.
  if (nodes.empty() || !delivery_needs_republish(*service)) co_return;
  auto ready = service->env().host_ready();
  co_await std::move(ready);
  auto publishing = publish_delivery_record(service);
  const auto published = co_await std::move(publishing);
  if (!published) spdlog::info("[PCHAT] el buzón no se pudo publicar: {}", published.error());
}

}  // namespace corvetail::app::pchat
