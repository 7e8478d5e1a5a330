#pragma once
// The scripts the window runs in its page to answer a call and to deliver an event. Values go
// in as JSON text inside a JavaScript string literal and are parsed there, so nothing a peer
// wrote can ever become code, even in a malformed answer.
#include <string>
#include <string_view>

#include "app/commands/command_answer.hpp"

namespace corvetail::app {

/// `id_json`: the call's id as the page sent it, as JSON.
std::string reply_script(std::string_view id_json, const CommandAnswer& answer);
std::string event_script(std::string_view event, std::string_view payload_json);

/// `text` as a JavaScript string literal (ASCII only; invalid UTF-8 replaced).
std::string js_string(std::string_view text);

}  // namespace corvetail::app
