#include "app/nostr/nostr_client_task.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "app/nostr/announce_key.hpp"
#include "app/nostr/announce_retraction.hpp"
#include "app/nostr/announcement_query.hpp"
#include "app/nostr/client/nip06.hpp"
#include "app/nostr/client/relay_pool.hpp"
#include "app/nostr/live_announcements.hpp"
#include "app/nostr/nerve_health_check.hpp"
#include "app/nostr/node_announcement.hpp"
#include "app/nostr/nostr_status_loop.hpp"
#include "app/records/json_writer.hpp"

namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;

void emit_status(const DiscoveryContext& context, const std::string& text) {
  if (context.emit) context.emit("nostr-status", to_json(text));
}

void set_nostr_status(const DiscoveryContext& context, const std::string& text) {
  std::lock_guard lock(context.network_status->mutex);
  context.network_status->record.nostr_status = text;
}

/// Adds and connects the relays, then reports how many answered after 3 s.
p2p::Task<std::uint32_t> connect_relays(NostrClientTaskParts* parts, NostrClientPtr client) {
  for (const auto& url : parts->relays.relays) {
    if (auto added = client->add_relay(url); !added) {
      spdlog::warn("[NOSTR] Failed to add relay {}: {}", url, added.error().message);
    }
  }
  client->connect();
  parts->cells.client->set(client);
  auto waiting = parts->discovery.state.timers->sleep(3s);
  co_await std::move(waiting);
  auto check = check_relays(*client, parts->relays.relays);
  for (const auto& relay : check.relays) spdlog::info("[NOSTR] Relay {} → {}", relay.url, relay.status);
  const auto count = check.connected;
  const auto total = parts->relays.relays.size();
  const auto text = record_relay_check(*parts->cells.status, std::move(check), total);
  set_nostr_status(parts->discovery, text);
  emit_status(parts->discovery, text);
  spdlog::info("[NOSTR] Connected to {}/{} relays", count, total);
  co_return count;
}

/// The windowed query, and once more without the window when it answered with no node.
p2p::Task<void> initial_query(NostrClientTaskParts* parts, NostrClientPtr client) {
  auto windowed = stream_announcements(client, parts->relays.node_relays, parts->discovery, false);
  const auto first = co_await std::move(windowed);
  if (!should_retry_without_window(first.answered, first.nodes, std::nullopt)) co_return;
  spdlog::info("[NOSTR] La consulta con ventana no trajo ningún nodo: otra sin ventana (solo nodos)");
  auto unwindowed = stream_announcements(client, parts->relays.node_relays, parts->discovery, true);
  (void)co_await std::move(unwindowed);
}

}  // namespace

std::function<NostrClientPtr(NostrKeys)> relay_pool_factory(std::shared_ptr<p2p::TimerSource> timers) {
  return [timers](NostrKeys keys) { return make_relay_pool(std::move(keys), RelayPoolOptions{timers}); };
}

p2p::Task<void> run_nostr_client(NostrClientTaskParts parts) {
  auto& context = parts.discovery;
  auto& timers = context.state.timers;
  {
    std::lock_guard lock(parts.cells.status->mutex);
    parts.cells.status->record.relays.clear();
    for (const auto& url : parts.relays.relays) parts.cells.status->record.relays.push_back({url, "pending", std::nullopt});
  }
  auto start = timers->sleep(3s);
  co_await std::move(start);
  auto phrase = context.state.account->seed_phrase();
  auto keys = nip06_keys(phrase);
  sodium_memzero(phrase.data(), phrase.size());
  if (!keys) {
    spdlog::error("[NOSTR] Failed to derive keys from mnemonic: {}", keys.error().message);
    set_nostr_status(context, "Error: " + keys.error().message);
    emit_status(context, "Error: clave invalida");
    co_return;
  }
  const auto pubkey = keys->public_key_hex();
  spdlog::info("[NOSTR] Derived Nostr pubkey: {}", pubkey);
  emit_status(context, "Conectando...");
  auto client = parts.make_client(std::move(*keys));
  parts.cells.own_pubkey->set(pubkey);
  auto connecting = connect_relays(&parts, client);
  const auto count = co_await std::move(connecting);
  context.spawn(p2p::boxed(run_nostr_status_loop(
      {client, parts.relays.relays, context.emit, parts.cells.status, context.network_status, timers, count})));
  if (parts.store) {
    context.spawn(p2p::boxed(
        retract_old_announcement({client, parts.store, timers, announce_key_slot(), context.unix_now})));
  }
  swarm_task::set_connection_status(*context.network_status, "Nostr Discovery", "ok",
                                    std::to_string(count) + " relays leídos; este aparato no publica su ubicación");
  auto querying = initial_query(&parts, client);
  co_await std::move(querying);
  if (auto subscribed = client->subscribe(announcement_filter_latest()); !subscribed) {
    spdlog::error("[NOSTR] Failed to subscribe: {}", subscribed.error().message);
  }
  context.spawn(p2p::boxed(check_nerve_health(context)));
  while (true) {
    auto receiving = client->next_notification();
    auto notification = co_await std::move(receiving);
    if (!notification) break;
    const bool shutdown = std::holds_alternative<notification::Shutdown>(*notification);
    auto handling = handle_discovered_nodes(std::move(*notification), context);
    const auto answer = co_await std::move(handling);
    if (answer != LoopAnswer::GoOn || shutdown) break;
  }
}

}  // namespace corvetail::app::nostr
