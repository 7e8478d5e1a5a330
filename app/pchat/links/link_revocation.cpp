#include "app/pchat/links/link_revocation.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>

#include "app/pchat/links/chat_links.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kRevokeUnknownLink = "No encuentro ese enlace.";
constexpr std::int64_t kRevocableRequestStatus = 0;

// The requests waiting for an answer that came through the link; a store that cannot say
// counts as none, and the revocation goes on.
std::vector<core::ChatRequestRow> link_waiting_requests(core::SqliteStore& store, ByteView token) {
  auto waiting = core::list_chat_requests(store, kRevocableRequestStatus);
  if (!waiting) return {};
  std::erase_if(*waiting, [&](const core::ChatRequestRow& request) { return !std::ranges::equal(request.via_token, token); });
  return std::move(*waiting);
}

}  // namespace

tl::expected<LinkRevocation, std::string> revoke_link(PchatService& service, std::string_view text) {
  const auto token = link_token_from_text(service, text);
  if (!token) return tl::unexpected(std::string(kRevokeUnknownLink));
  auto& store = *service.env().host_store();
  auto revoked = core::revoke_chat_link(store, *token);
  if (!revoked) {
    spdlog::warn("[PCHAT] no se pudo revocar el enlace: {}", revoked.error().message);
    return tl::unexpected(std::string("No se pudo revocar el enlace. Inténtalo de nuevo."));
  }
  if (!*revoked) return tl::unexpected(std::string(kRevokeUnknownLink));

  LinkRevocation outcome;
  if (const auto waiting = link_waiting_requests(store, *token); !waiting.empty()) {
    if (auto discarded = core::discard_sibling_chat_requests(store, *token, ""); !discarded) {
      spdlog::warn("[PCHAT] no se pudieron descartar las solicitudes del enlace: {}", discarded.error().message);
    } else {
      outcome.requests_discarded = true;
      for (const auto& request : waiting) {
        std::ranges::move(core::parse_node_item_list(request.node_items), std::back_inserter(outcome.node_items));
      }
    }
  }
  const std::string url_key = link_url_key(*token);
  if (auto forgotten = core::delete_config(store, url_key); !forgotten) {
    spdlog::warn("[PCHAT] no se pudo borrar el ajuste {}: {}", loggable_key(url_key), forgotten.error().message);
  }
  return outcome;
}

}  // namespace corvetail::app::pchat
