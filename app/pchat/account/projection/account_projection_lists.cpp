// The projection's families of the account's lists and switches: chat links, read markers,
// saved invitations, blocked people, the content filter and discarded album proposals.
#include <spdlog/spdlog.h>

#include "app/pchat/account/account_store_error.hpp"
#include "app/pchat/account/projection/account_projection_families.hpp"
#include "app/pchat/links/chat_links.hpp"
#include "core/account_state/acct_setting_numbers.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/invitations.hpp"
#include "core/store/pchat_blocked.hpp"
#include "core/store/pchat_links.hpp"
#include "core/store/read_markers.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::pchat {
namespace {

// Writes without comparing, so the callers here first check that the value differs from the
// account's. The true it returns is what the batch counts as a write.
Result<bool> write_value(PchatService& service, std::string_view key, Bytes value) {
  if (auto written = service.account_replica().write(key, value); !written) return tl::unexpected(written.error());
  return true;
}

// A deletion only where a live record stands.
Result<bool> delete_if_live(PchatService& service, std::string_view key) {
  // A key without a record is left alone here, unlike in the vault families, where
  // vault_thing_gone writes a deletion even then.
  auto current = service.account_replica().record(key);
  if (!current || current->deleted()) return false;
  if (auto written = service.account_replica().write(key, std::nullopt); !written) {
    return tl::unexpected(written.error());
  }
  return true;
}

// The counts and the key version are 64-bit in the row and 32-bit in the record, so they are
// clamped rather than cut: -5 becomes 0 and 5000000000 becomes 4294967295. An absent count stays
// absent and does not turn into 0.
core::InvitationV1 invitation_from_row(const core::SavedInvitationRow& row) {
  const auto narrow = [](const std::optional<std::int64_t>& n) -> std::optional<std::uint32_t> {
    if (!n) return std::nullopt;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(*n, 0, UINT32_MAX));
  };
  return core::InvitationV1{.name = row.name,
                            .description = row.description,
                            .key_hex = row.key_hex,
                            .key_version = static_cast<std::uint32_t>(std::clamp<std::int64_t>(row.key_version, 0, UINT32_MAX)),
                            .signed_by = row.signed_by,
                            .timestamp = row.timestamp,
                            .signature = row.signature,
                            .added_at = row.added_at,
                            .creator = row.creator,
                            .created_at = row.created_at,
                            .members = narrow(row.members),
                            .videos = narrow(row.videos),
                            .photos = narrow(row.photos)};
}

// Both arguments are copies, so clearing added_at does not touch the caller's values. An
// invitation that differs only in when it was added counts as the same and is not written again.
bool same_invitation(core::InvitationV1 a, core::InvitationV1 b) {
  a.added_at = b.added_at = 0;
  return a == b;
}

}  // namespace

// A link is written only if its row has a known kind and its token can be derived again from its
// number. The number, kind and dates come from the row, while the three flags are joined with
// those of the account's record.
Result<bool> project_link(PchatService& service, const core::LinkToken& token) {
  const std::string key = core::link_key(token);
  auto foreign = is_foreign_key(service, key);
  if (!foreign) return tl::unexpected(foreign.error());
  if (*foreign) return false;
  auto row = core::get_chat_link(*service.env().host_store(), token);
  if (!row) return account_store_failure(row.error());
  // The projection never deletes a link record: a link stays known to every device.
  if (!*row || ((*row)->kind != core::kChatLinkSingleUse && (*row)->kind != core::kChatLinkReusable)) return false;
  // The token depends on the identity's secret and the link's number. A row that fails this
  // comparison would put a number in the account that does not lead to the token in the record's
  // key.
  const auto secret = core::pchat_identity_secret(service.env().host_identity_keypair());
  if (link_token_for_number(secret, (*row)->n) != token) {
    spdlog::warn("[ACCT] un enlace cuyo token no sale de su número no se lleva a la cuenta");
    return false;
  }
  core::ChatLinkV1 fresh{.n = (*row)->n,
                         .kind = static_cast<std::uint32_t>((*row)->kind),
                         .created_at = (*row)->created_at,
                         .expires_at = (*row)->expires_at,
                         .used = (*row)->used,
                         .revoked = (*row)->revoked,
                         .given = link_given_here(service, token)};
  if (auto current = service.account_replica().record(key)) {
    // A deleted record is not revived, and one that does not decode is not overwritten.
    if (!current->value) return false;
    auto decoded = core::decode_link(*current->value);
    if (!decoded) return false;
    // Used, revoked and given only ever become set, whichever device saw it first.
    fresh.used = fresh.used || decoded->used;
    fresh.revoked = fresh.revoked || decoded->revoked;
    fresh.given = fresh.given || decoded->given;
    // If the link is used here and revoked in the account, the joined record has both flags and is
    // written. If the account already holds that union and the other fields match, nothing is.
    if (fresh == *decoded) return false;
  }
  return write_value(service, key, *core::encode_link(fresh));
}

// Works in both directions: it may move the store's marker to the account's, or write the store's
// marker to the account. Only the second returns true. A local setting that is missing or does not
// parse counts as 0, meaning no marker.
Result<bool> project_read_marker(PchatService& service, std::string_view group_id) {
  core::SqliteStore& store = *service.env().host_store();
  const std::string key = core::acct_family_key(core::acct_prefix::read, group_id);
  const std::int64_t local =
      core::parse_acct_i64(service.config_get("read_ts:" + std::string(group_id)).value_or("")).value_or(0);
  std::optional<std::int64_t> account;
  // A value that is not exactly 8 bytes counts as no account marker, so a local one can replace
  // it.
  if (auto value = service.account_replica().value(key); value && value->size() == 8) {
    account = core::decode_counter_value(*value);
  }
  bool automatic = false;
  if (local >= 1) {
    auto marked = core::get_read_auto(store, group_id, local);
    if (!marked) return account_store_failure(marked.error());
    automatic = *marked;
  }
  if (account) {
    // The account's marker wins over an older one, and over one that was only filled in
    // automatically: the store moves, the account state stays.
    if (local < *account || (*account < local && automatic)) {
      // With the account at 80, a local 50 is brought to 80, and so is a local 90 that was filled
      // in automatically. The result is false because the account state did not change.
      if (auto moved = core::merge_read_cursor(store, group_id, *account); !moved) {
        return account_store_failure(moved.error());
      }
      return false;
    }
    if (local == *account) return false;
  }
  // Past this point the local marker is at least 1, was not automatic, and is newer than the
  // account's if there is one: a local 90 against an account 80 writes 90.
  if (local < 1 || automatic) return false;
  return write_value(service, key, core::encode_counter_value(local));
}

Result<bool> project_invitation(PchatService& service, std::string_view group_id) {
  const std::string key = core::acct_family_key(core::acct_prefix::invitation, group_id);
  auto row = core::get_saved_invitation(*service.env().host_store(), group_id);
  if (!row) return account_store_failure(row.error());
  if (!*row) return delete_if_live(service, key);
  const core::InvitationV1 fresh = invitation_from_row(**row);
  if (auto value = service.account_replica().value(key)) {
    // A value that does not decode counts as different, so the row replaces it.
    if (auto current = core::decode_invitation(*value); current && same_invitation(*current, fresh)) return false;
  }
  return write_value(service, key, core::encode_invitation(fresh));
}

// Text that is not hexadecimal gives false rather than an error, so the key is not requeued. A
// person no longer in the blocked table gets a deletion if the account has a live record.
Result<bool> project_block(PchatService& service, std::string_view peer_text) {
  auto peer = hex_decode(peer_text);
  if (!peer) return false;
  const std::string key = std::string(core::acct_prefix::block) + std::string(peer_text);
  auto row = core::get_blocked_peer(*service.env().host_store(), *peer);
  if (!row) return account_store_failure(row.error());
  if (!*row) return delete_if_live(service, key);
  if (auto value = service.account_replica().value(key)) {
    // Only the name is compared. A row whose blocked_at alone differs leaves the account's record,
    // with its earlier time, as it is.
    if (auto current = core::decode_blocked(*value); current && current->name == (*row)->name) return false;
  }
  return write_value(service, key, core::encode_blocked({.name = (*row)->name, .blocked_at = (*row)->blocked_at}));
}

Result<bool> project_content_filter_switch(PchatService& service) {
  auto setting = service.config_get("moderation:filter_enabled");
  if (!setting) return false;
  // No comparison is needed here, since put_if_changed makes it and its answer is passed on as the
  // result.
  return service.account_replica().put_if_changed(core::acct_key::content_filter, core::content_filter_value(*setting));
}

Result<bool> project_discarded_proposal(PchatService& service, std::string_view proposal_id) {
  // Only the presence of the setting counts, not its text. When it is absent no deletion is
  // written, so a discard already in the account stays there.
  if (!service.config_get("album-proposal:discarded:" + std::string(proposal_id))) return false;
  return service.account_replica().put_if_changed(core::acct_family_key(core::acct_prefix::discarded, proposal_id),
                                                  Bytes{});
}

}  // namespace corvetail::app::pchat
