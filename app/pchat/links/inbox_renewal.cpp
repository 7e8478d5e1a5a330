/*
 * Runs the renewal under a lock, in an order that matters. The new epoch's record is published
 * before the epoch is stored, so a failed publication leaves the account on its old inbox. A
 * refusal is possible only up to the storing of the epoch; after that an unfinished clean-up
 * merely leaves a flag unset in the outcome. The nodes probed at the start are the ones noted and
 * swept for the old epoch.
 */
#include "app/pchat/links/inbox_renewal.hpp"

#include <spdlog/spdlog.h>

#include <limits>

#include "app/pchat/links/link_revocation.hpp"
#include "app/pchat/nodes/delivery_publication.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/runtime/inbox_sweep.hpp"
#include "app/pchat/runtime/inbox_sweep_map.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/pchat_links.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kRenewNoNodes = "No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos.";
constexpr std::string_view kRenewFailed = "No se pudo renovar tu buzón. Inténtalo de nuevo.";

tl::unexpected<std::string> renew_refusal(std::string_view text) { return tl::unexpected(std::string(text)); }

/// Every own link not revoked yet, newest first; a link that cannot be revoked costs only its
/// warning. The requests they brought stay to be answered.
std::uint64_t revoke_valid_links(PchatService& service) {
  auto rows = core::list_chat_links(*service.env().host_store());
  if (!rows) return 0;
  std::uint64_t revoked = 0;
  for (const auto& row : *rows) {
    if (row.revoked) continue;
    if (auto revocation = revoke_link(service, hex_encode(row.token)); !revocation) {
      spdlog::warn("[PCHAT] no se pudo revocar un enlace al renovar la bandeja: {}", revocation.error());
      continue;
    }
    ++revoked;
  }
  return revoked;
}

/// The new epoch follows the account to its other devices.
void claim_inbox_epoch(PchatService& service) {
  core::claim_foreign_key(*service.env().host_store(), "set/inbox_epoch");
}

/// The nodes that finished within the limit; none when the limit came first.
p2p::Task<std::vector<std::string>> clear_old_inbox(std::shared_ptr<PchatService> service, std::uint32_t epoch,
                                                    std::vector<std::string> nodes) {
  auto bounded = p2p::within(p2p::boxed(sweep_retired_epoch(service, epoch, std::move(nodes))),
                             service->transport().timers->sleep(kRenewalCleanupLimit));
  auto swept = co_await std::move(bounded);
  if (!swept) {
    spdlog::debug("[PCHAT] la limpieza de la bandeja vieja sigue en marcha; queda anotada");
    // An empty list reports no node as done, so the old nodes stay noted for a later clean-up even
    // if the sweep had finished some of them.
    co_return std::vector<std::string>{};
  }
  co_return std::move(swept->done_nodes);
}

p2p::Task<tl::expected<RenewOutcome, std::string>> renew_holding_lock(std::shared_ptr<PchatService> service) {
  auto probing = probe_inbox_nodes(service);
  const auto old_nodes = co_await std::move(probing);
  if (old_nodes.empty()) co_return renew_refusal(kRenewNoNodes);
  const std::uint32_t old_epoch = service->load_inbox_epoch();
  // One more than 4294967295 would wrap to 0 and return to the first epoch number.
  if (old_epoch == std::numeric_limits<std::uint32_t>::max()) co_return renew_refusal(kRenewFailed);
  const std::uint32_t new_epoch = old_epoch + 1;

  auto publishing = publish_delivery_record_with(service, service->inbox_keys_of_epoch(new_epoch));
  if (auto published = co_await std::move(publishing); !published) co_return tl::unexpected(std::move(published.error()));
  // Noted before the sweep starts, so that nodes it does not reach are already on record.
  note_cleanup_epoch(*service, old_epoch, old_nodes);
  RenewOutcome outcome{revoke_valid_links(*service), new_epoch, false};
  if (!service->config_set("pchat:epoch", std::to_string(new_epoch))) co_return renew_refusal(kRenewFailed);
  claim_inbox_epoch(*service);
  spdlog::info("[PCHAT] bandeja renovada: época {} → {}", old_epoch, new_epoch);
  // Sent before the clean-up, so the interface need not wait up to 20 s to show the new state.
  service->env().host_notify_ui(pchat_ui::SettingsChanged{});

  auto clearing = clear_old_inbox(service, old_epoch, old_nodes);
  const auto done = co_await std::move(clearing);
  outcome.cleanup_complete = note_epoch_sweep(*service, old_epoch, done);
  // Slots listed under the old epoch are no longer current, so the next contact-slot pass has to
  // write them again with the new record.
  service->contacts_wake().notify();
  co_return outcome;
}

}  // namespace

p2p::Task<tl::expected<RenewOutcome, std::string>> renew_inbox(std::shared_ptr<PchatService> service) {
  auto locking = service->renew_lock().lock();
  // The guard lives until the renewal has finished, and the epoch is read only while it is held:
  // two calls made at epoch 4 move to 5 and then 6, not to 5 twice.
  const auto guard = co_await std::move(locking);
  auto renewing = renew_holding_lock(std::move(service));
  co_return co_await std::move(renewing);
}

}  // namespace corvetail::app::pchat
