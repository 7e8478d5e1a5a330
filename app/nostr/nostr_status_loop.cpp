#include "app/nostr/nostr_status_loop.hpp"

#include <spdlog/spdlog.h>

#include "app/records/json_writer.hpp"

namespace corvetail::app::nostr {

RelayCheck check_relays(const NostrClient& client, const std::vector<std::string>& relays) {
  RelayCheck check;
  check.relays.reserve(relays.size());
  for (const auto& url : relays) {
    const auto status = client.relay_status(url);
    const bool ok = status && *status == RelayStatus::Connected;
    if (ok) ++check.connected;
    check.relays.push_back(NodeEntryStatus{url, ok ? "ok" : "fail", std::nullopt});
  }
  return check;
}

std::string nostr_status_text(std::uint32_t connected, std::size_t total) {
  if (connected == 0) return "Error: sin relays";
  return "Conectado (" + std::to_string(connected) + "/" + std::to_string(total) + " relays)";
}

std::string record_relay_check(NostrStatusCell& status, RelayCheck check, std::size_t total) {
  const auto text = nostr_status_text(check.connected, total);
  std::lock_guard lock(status.mutex);
  status.record.connected_relays = check.connected;
  status.record.relays = std::move(check.relays);
  return text;
}

p2p::Task<void> run_nostr_status_loop(StatusLoopParts parts) {
  auto previous = parts.initial_count;
  while (true) {
    auto pause = parts.timers->sleep(std::chrono::seconds(5));
    co_await std::move(pause);
    auto check = check_relays(*parts.client, parts.relays);
    const auto count = check.connected;
    const auto text = record_relay_check(*parts.nostr_status, std::move(check), parts.relays.size());
    {
      std::lock_guard lock(parts.network_status->mutex);
      parts.network_status->record.nostr_status = text;
    }
    if (count == previous) continue;
    if (parts.emit) parts.emit("nostr-status", to_json(text));
    spdlog::info("[NOSTR] Relay count changed: {} → {} ({}/{})", previous, count, count, parts.relays.size());
    previous = count;
  }
}

}  // namespace corvetail::app::nostr
