#include "app/pchat/nodes/delivery_publication.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "app/pchat/service/setting_numbers.hpp"
#include "core/crypto/pchat_delivery_record.hpp"
#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/node/store_request_form.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kPublishedAt = "pchat:delivery_published_at";
constexpr std::string_view kPublishedEpoch = "pchat:delivery_published_epoch";
constexpr std::string_view kFormat = "pchat:delivery_format";
constexpr std::string_view kNodes = "pchat:delivery_nodes";
constexpr std::string_view kCurrentFormat = "2";

constexpr std::int64_t kRepublishAge = 1'728'000;
constexpr std::int64_t kRepublishSpacing = 601;

constexpr std::string_view kNoNodes = "No hay nodos disponibles para publicar tu buzón. Inténtalo en unos minutos.";
constexpr std::string_view kNotPrepared = "No se pudo preparar tu buzón.";
constexpr std::string_view kNotPublished = "No se pudo publicar tu buzón. Inténtalo en unos minutos.";

tl::unexpected<std::string> sentence(std::string_view text) { return tl::unexpected(std::string(text)); }

/// The sealed record of `keys` at `now`, or the sentence of what failed (logged).
tl::expected<Bytes, std::string> sealed_record(PchatService& service, const InboxKeys& keys, std::int64_t now) {
  auto record = own_delivery_record(service, keys, now);
  if (!record) return sentence(kNotPrepared);
  auto sealed = core::seal_delivery_record(*record);
  if (!sealed) {
    spdlog::warn("[PCHAT] no se pudo sellar el registro de entrega: {}", core::record_error_text(sealed.error()));
    return sentence(kNotPrepared);
  }
  return std::move(*sealed);
}

void note_publication(PchatService& service, std::int64_t now, std::uint32_t epoch, const std::vector<std::string>& nodes) {
  (void)service.config_set(kPublishedAt, std::to_string(now));
  (void)service.config_set(kPublishedEpoch, std::to_string(epoch));
  (void)service.config_set(kFormat, kCurrentFormat);
  service.save_delivery_nodes(kNodes, epoch, std::set<std::string>(nodes.begin(), nodes.end()));
}

}  // namespace

std::optional<core::DeliveryRecordV1> own_delivery_record(PchatService& service, const InboxKeys& keys, std::int64_t now) {
  if (now < 0) {
    warn_clock_before_1970();
    return std::nullopt;
  }
  auto record = core::build_delivery_record(service.env().host_identity_keypair(), keys.inbox, keys.kem,
                                            static_cast<std::uint64_t>(now));
  if (!record) {
    spdlog::warn("[PCHAT] no se pudo firmar el registro de entrega: {}", core::record_error_text(record.error()));
    return std::nullopt;
  }
  return std::move(*record);
}

p2p::Task<PublishResult> publish_delivery_record_with(std::shared_ptr<PchatService> service,
                                                      std::shared_ptr<const InboxKeys> keys) {
  auto probing = probe_inbox_nodes(service);
  const auto nodes = co_await std::move(probing);
  if (nodes.empty()) co_return sentence(kNoNodes);
  const auto now = service->env().host_now();
  auto body = sealed_record(*service, *keys, now);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  NodeOpSpec spec{core::store_wire::store_path_inbox_delivery(keys->inbox.address), std::move(*body), true, NodeMethod::Put};
  auto calling = call_nodes_concurrently(service, nodes, std::move(spec), keys->inbox.keypair);
  const auto accepting = accepting_nodes(co_await std::move(calling));
  if (accepting.empty()) {
    spdlog::warn("[PCHAT] ningún nodo aceptó el registro de entrega ({} probados)", nodes.size());
    co_return sentence(kNotPublished);
  }
  note_publication(*service, now, keys->epoch, accepting);
  spdlog::info("[PCHAT] registro de entrega publicado en {} de {} nodos (época {})", accepting.size(), nodes.size(),
               keys->epoch);
  co_return accepting.size();
}

p2p::Task<PublishResult> publish_delivery_record(std::shared_ptr<PchatService> service) {
  auto keys = service->current_inbox_keys();
  auto publishing = publish_delivery_record_with(std::move(service), std::move(keys));
  co_return co_await std::move(publishing);
}

bool delivery_needs_republish(PchatService& service) {
  const auto at_text = service.config_get(kPublishedAt);
  const auto epoch_text = service.config_get(kPublishedEpoch);
  const auto published_at = at_text ? parse_setting_i64(*at_text) : std::nullopt;
  const auto published_epoch = epoch_text ? parse_setting_u32(*epoch_text) : std::nullopt;
  if (!published_at || !published_epoch) return true;
  if (service.config_get(kFormat) != kCurrentFormat) return true;
  const std::int64_t now = service.env().host_now();
  // Both lie within 64 signed bits; a difference that would not is treated as very old.
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, *published_at, &age)) return true;
  if (age > kRepublishAge || *published_epoch != service.load_inbox_epoch()) return true;
  if (age < kRepublishSpacing) return false;
  const auto fresh = service.fresh_inbox_nodes();
  if (fresh.empty()) return false;
  const auto published = service.load_delivery_nodes(*published_epoch);
  return std::any_of(fresh.begin(), fresh.end(), [&](const std::string& node) { return !published.contains(node); });
}

}  // namespace corvetail::app::pchat
