#include "app/pchat/links/link_revocation.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/links/chat_links.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::pchat {
namespace {

constexpr std::string_view kRevokeUnknownLink = "No encuentro ese enlace.";

}  // namespace

tl::expected<void, std::string> revoke_link(PchatService& service, std::string_view text) {
  const auto token = link_token_from_text(service, text);
  if (!token) return tl::unexpected(std::string(kRevokeUnknownLink));
  auto& store = *service.env().host_store();
  auto revoked = core::revoke_chat_link(store, *token);
  if (!revoked) {
    spdlog::warn("[PCHAT] no se pudo revocar el enlace: {}", revoked.error().message);
    return tl::unexpected(std::string("No se pudo revocar el enlace. Inténtalo de nuevo."));
  }
  if (!*revoked) return tl::unexpected(std::string(kRevokeUnknownLink));
  const std::string url_key = link_url_key(*token);
  if (auto forgotten = core::delete_config(store, url_key); !forgotten) {
    spdlog::warn("[PCHAT] no se pudo borrar el ajuste {}: {}", loggable_key(url_key), forgotten.error().message);
  }
  return {};
}

}  // namespace corvetail::app::pchat
