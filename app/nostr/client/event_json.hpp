#pragma once
// The JSON side of events and filters for this folder's sources only: it pulls nlohmann-json
// in, which the public headers keep out.
#include <nlohmann/json.hpp>

#include "app/nostr/client/nostr_event.hpp"

namespace corvetail::app::nostr {

nlohmann::json event_to_json_value(const NostrEvent& event);
Result<NostrEvent> event_from_json_value(const nlohmann::json& value);
/// Compact JSON, UTF-8 kept as it is (what NIP-01 ids and relays expect); bytes that are not
/// UTF-8 become U+FFFD instead of failing.
std::string compact_json(const nlohmann::json& value);

}  // namespace corvetail::app::nostr
