#include "app/nostr/announce_retraction.hpp"

#include <spdlog/spdlog.h>

#include "app/nostr/node_announcement.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::nostr {
namespace {

using namespace std::chrono_literals;

bool retired(core::SqliteStore& store) {
  auto stored = core::get_config(store, kAnnounceRetiredKey);
  return stored && stored->has_value();
}

p2p::BoxFuture<Result<PublishOutcome>> send_retraction(const RetractionParts& parts) {
  if (parts.announce_key == nullptr) return parts.client->sign_and_send(build_announce_retraction());
  return parts.client->send_event(sign_event(build_announce_retraction(), *parts.announce_key, parts.unix_now()));
}

}  // namespace

UnsignedEvent build_announce_retraction() {
  return UnsignedEvent{kAnnouncementKind, {{"d", kAnnouncementIdentifier}}, ""};
}

p2p::Task<void> retract_old_announcement(RetractionParts parts) {
  auto first = parts.timers->sleep(10s);
  co_await std::move(first);
  while (!retired(*parts.store)) {
    auto sending = send_retraction(parts);
    auto sent = co_await std::move(sending);
    if (!sent) {
      spdlog::warn("[NOSTR] La retirada del anuncio de antes falló: {}", sent.error().message);
    } else if (sent->accepted.empty()) {
      spdlog::info("[NOSTR] La retirada del anuncio de antes no llegó a ningún relay; se reintentará");
    } else {
      (void)core::set_config(*parts.store, kAnnounceRetiredKey, std::to_string(parts.unix_now()));
      spdlog::info("[NOSTR] Anuncio de antes retirado en {} relays: este aparato ya no publica su ubicación",
                   sent->accepted.size());
      co_return;
    }
    auto pause = parts.timers->sleep(300s);
    co_await std::move(pause);
  }
}

}  // namespace corvetail::app::nostr
