#pragma once
// The private chat's commands around meeting someone safely: the user's own chat links (make,
// list, revoke, mark as given, a new inbox), reading someone's link, the QR code of a text, the safety number of a chat
// and its "verified" mark, and the settings screen. Each answers its record,
// null, or one Spanish sentence; store details reach only the log.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> pchat_link_commands();

/// {kind}: a new "single" or "permanent" link as `ChatLinkInfo`, after publishing the inbox's
/// delivery record when it is due (a failed publication does not stop the link).
CommandFuture pchat_my_link(CommandEnv env, CommandArgs args);
/// The own links not revoked, newest first.
CommandFuture pchat_list_my_links(CommandEnv env, CommandArgs args);
/// {urlOrToken}: null; emits "pchat-changed" "requests" when waiting requests went with it.
CommandFuture pchat_revoke_link(CommandEnv env, CommandArgs args);
/// {url}: null once the own link is marked as given to someone (copied or shared).
CommandFuture pchat_mark_link_given(CommandEnv env, CommandArgs args);
/// Null once the inbox is renewed; every own link stops working.
CommandFuture pchat_renew_inbox(CommandEnv env, CommandArgs args);
/// {url}: the `ChatLinkPreview`; never fails, a link that cannot be used says why.
CommandFuture pchat_parse_link(CommandEnv env, CommandArgs args);
/// {url}: the `PchatRequestStatus` of asking the link's owner for a chat, or the sentence
/// saying why the link cannot be used.
CommandFuture pchat_request_from_link(CommandEnv env, CommandArgs args);
/// {text}: the text's QR code as `QrSvg`, or the sentence saying why there is none.
CommandFuture pchat_qr_svg(CommandEnv env, CommandArgs args);
/// {chatId}: the chat's `SafetyNumberInfo`.
CommandFuture pchat_safety_number(CommandEnv env, CommandArgs args);
/// {chatId, verified}: null; emits "pchat-changed" "chats".
CommandFuture pchat_set_verified(CommandEnv env, CommandArgs args);
/// The `PchatSettings`; never fails.
CommandFuture pchat_get_settings(CommandEnv env, CommandArgs args);
/// {allow}: null; the choice follows the account; emits "pchat-changed" "settings".
CommandFuture pchat_set_allow_from_groups(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
