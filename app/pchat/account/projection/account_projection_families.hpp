#pragma once
// The family steps of the change projection, one per kind of key: each reads what the store
// holds and the key's current record, and writes a value, a deletion or nothing. Whether it
// wrote, or the user's sentence of a failure (a store failure is logged as "[ACCT] fallo del
// almacén").
#include <string_view>

#include "app/pchat/account/foreign_marks.hpp"
#include "app/pchat/account/projection/account_projection.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "core/account_state/acct_keys.hpp"

namespace corvetail::app::pchat {

/// "vault/file/" + cid (a slug id).
Result<bool> project_vault_file(PchatService& service, std::string_view cid);
/// "vault/album/" + album id.
Result<bool> project_album(PchatService& service, std::string_view album_id);
/// "vault/member/" + cid + "/" + album id.
Result<bool> project_membership(PchatService& service, std::string_view cid, std::string_view album_id);
/// "lnk/" + token.
Result<bool> project_link(PchatService& service, const core::LinkToken& token);
/// "read/" + group id.
Result<bool> project_read_marker(PchatService& service, std::string_view group_id);
/// "inv/" + group id.
Result<bool> project_invitation(PchatService& service, std::string_view group_id);
/// "block/" + the peer's hexadecimal text.
Result<bool> project_block(PchatService& service, std::string_view peer_text);
/// "mod/filter": "1" or "0" from "moderation:filter_enabled"; nothing while the setting is absent.
Result<bool> project_content_filter_switch(PchatService& service);
/// "mod/disc/" + proposal id: the empty value while the proposal is discarded here.
Result<bool> project_discarded_proposal(PchatService& service, std::string_view proposal_id);

}  // namespace corvetail::app::pchat
