#include "app/pchat/account/apply/apply_link_records.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/links/chat_links.hpp"
#include "app/pchat/requests/inbox_deletion.hpp"
#include "app/pchat/requests/resolve_block.hpp"
#include "core/crypto/pchat_link.hpp"
#include "core/records/node_item.hpp"
#include "core/store/account_apply.hpp"
#include "core/store/account_changes.hpp"
#include "core/store/pchat_links.hpp"

namespace corvetail::app::pchat {
namespace {

// No cached text may describe another link than the row.
void drop_stale_link_text(PchatService& service, const core::ChatLinkRow& row) {
  const std::string key = link_url_key(row.token);
  auto text = service.config_get(key);
  if (!text) return;
  auto parsed = core::parse_link_v1(*text);
  if (!parsed || static_cast<std::int64_t>(parsed->kind) != row.kind ||
      static_cast<std::int64_t>(parsed->expires_at) != row.expires_at) {
    service.config_delete(key);
  }
}

void discard_requests_of_spent_link(PchatService& service, const std::vector<core::ChatRequestRow>& requests,
                                    ApplyNotes& notes) {
  spdlog::info("[ACCT] {} solicitud(es) que llegaron con un enlace gastado o revocado en otro dispositivo se descartan",
               requests.size());
  std::vector<core::NodeItem> items;
  for (const auto& request : requests) {
    auto carried = core::parse_node_item_list(request.node_items);
    items.insert(items.end(), carried.begin(), carried.end());
    delete_reply_target(service, request.chat_id);
  }
  queue_inbox_deletions(service, items);
  notes.requests_changed = true;
}

}  // namespace

Result<void> apply_link_from_account(PchatService& service, const core::LinkToken& token,
                                     const std::optional<Bytes>& value, ApplyNotes& notes) {
  const auto link = value ? core::decode_link(*value) : std::nullopt;
  if (!link || (link->kind != 1 && link->kind != 2)) {
    spdlog::warn("[ACCT] el registro de un enlace no se puede leer y se ignora");
    return {};
  }
  const auto secret = core::pchat_identity_secret(service.env().host_identity_keypair());
  if (link_token_for_number(secret, link->n) != token) {
    spdlog::warn("[ACCT] el registro de un enlace no corresponde a su número y se ignora");
    return {};
  }
  if (auto stored = store_link_record(service, token, *link, notes); !stored) return tl::unexpected(stored.error());
  return {};
}

Result<bool> store_link_record(PchatService& service, const core::LinkToken& token, const core::ChatLinkV1& link,
                               ApplyNotes& notes) {
  core::SqliteStore& store = *service.env().host_store();
  const core::ChatLinkRow incoming{.token = Bytes(token.begin(), token.end()),
                                   .n = link.n,
                                   .kind = link.kind,
                                   .created_at = link.created_at,
                                   .expires_at = link.expires_at,
                                   .used = link.used,
                                   .revoked = link.revoked};
  auto applied = core::acct_apply_chat_link(store, incoming);
  if (!applied) return account_store_failure(applied.error());
  auto row = core::get_chat_link(store, token);
  if (!row) return account_store_failure(row.error());
  if (applied->link_written) {
    if (*row) drop_stale_link_text(service, **row);
    notes.settings_changed = true;
  }
  if (!applied->dropped_requests.empty()) discard_requests_of_spent_link(service, applied->dropped_requests, notes);
  const bool given_here = *row && link_given_here(service, token);
  if (*row && link.given && !given_here) {
    service.config_set(link_given_key(token), "1");
    notes.settings_changed = true;
  }
  if (*row && (((*row)->used && !link.used) || ((*row)->revoked && !link.revoked) || (given_here && !link.given))) {
    const std::string keys[] = {core::link_key(token)};
    if (auto queued = core::note_acct_change(store, keys); !queued) return account_store_failure(queued.error());
  }
  return applied->link_written;
}

}  // namespace corvetail::app::pchat
