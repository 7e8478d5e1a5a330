#pragma once
// The private chat's commands around meeting someone: the QR code of a text.
#include <span>

#include "app/commands/command_entry.hpp"

namespace corvetail::app {

std::span<const CommandEntry> pchat_link_commands();

/// {text}: the text's QR code as `QrSvg`, or the sentence saying why there is none.
CommandFuture pchat_qr_svg(CommandEnv env, CommandArgs args);

}  // namespace corvetail::app
