#pragma once
// Revoking an own chat link: its row is marked revoked, for good, so that no new request comes
// in through it, and its kept text is forgotten. The requests that came through it before and
// still wait for an answer stay, to be accepted or refused like any other: the person who asked
// did so while the link held, and throwing the request away would leave them waiting for ever.
// Serves the command that names one link and the inbox renewal, which revokes every link still
// valid.
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "app/pchat/service/pchat_service.hpp"

namespace corvetail::app::pchat {

/// `text`: an own link (blanks around it ignored) or its token in hex. "No encuentro ese
/// enlace." for anything else or a token without a row; "No se pudo revocar el enlace.
/// Inténtalo de nuevo." when the mark cannot be written (logged). Revoking twice succeeds.
tl::expected<void, std::string> revoke_link(PchatService& service, std::string_view text);

}  // namespace corvetail::app::pchat
