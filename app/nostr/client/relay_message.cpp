/*
 * Builds the texts a client sends and turns a relay's frame into one RelayMessage alternative.
 * parse_relay_message checks the outer array and its verb, then the branch for that verb checks
 * the elements it needs, mostly through text_at. A missing required element is a failure; a
 * missing trailing text becomes an empty string.
 */
#include "app/nostr/client/relay_message.hpp"

#include "app/nostr/client/event_json.hpp"

namespace corvetail::app::nostr {
namespace {

/// The text at `index`, or nothing when the array is shorter or holds something else there.
std::optional<std::string> text_at(const nlohmann::json& array, std::size_t index) {
  if (array.size() <= index || !array[index].is_string()) return std::nullopt;
  return array[index].get<std::string>();
}

Result<RelayMessage> event_of(const nlohmann::json& array) {
  auto subscription = text_at(array, 1);
  if (!subscription || array.size() < 3) return fail("EVENT: no subscription id or no event");
  auto event = event_from_json_value(array[2]);
  if (!event) return tl::unexpected(event.error());
  return relay_message::Event{std::move(*subscription), std::move(*event)};
}

Result<RelayMessage> ok_of(const nlohmann::json& array) {
  auto id = text_at(array, 1);
  // The verdict must be a JSON boolean: ["OK","ab",true] passes with an empty message,
  // ["OK","ab","true"] fails.
  if (!id || array.size() < 3 || !array[2].is_boolean()) return fail("OK: no event id or no verdict");
  return relay_message::Ok{std::move(*id), array[2].get<bool>(), text_at(array, 3).value_or("")};
}

}  // namespace

// Each filter is one more array element: two filters give ["REQ","s1",{...},{...}]. The id goes
// through the JSON writer so that quotes in it are escaped.
std::string req_message(std::string_view subscription, const std::vector<NostrFilter>& filters) {
  std::string text = "[\"REQ\"," + compact_json(nlohmann::json(subscription));
  for (const auto& filter : filters) text += "," + filter_json(filter);
  return text + "]";
}

std::string close_message(std::string_view subscription) {
  return compact_json(nlohmann::json::array({"CLOSE", subscription}));
}

std::string event_message(const NostrEvent& event) {
  return compact_json(nlohmann::json::array({"EVENT", event_to_json_value(event)}));
}

Result<RelayMessage> parse_relay_message(std::string_view frame) {
  // The last argument turns exceptions off: bad JSON comes back as a discarded value, tested next.
  const auto array = nlohmann::json::parse(frame, nullptr, false);
  if (array.is_discarded() || !array.is_array()) return fail("relay message: not a JSON array");
  const auto verb = text_at(array, 0);
  if (!verb) return fail("relay message: no verb");
  if (*verb == "EVENT") return event_of(array);
  if (*verb == "OK") return ok_of(array);
  if (*verb == "EOSE") {
    auto subscription = text_at(array, 1);
    if (!subscription) return fail("EOSE: no subscription id");
    return relay_message::EndOfStored{std::move(*subscription)};
  }
  if (*verb == "CLOSED") {
    auto subscription = text_at(array, 1);
    if (!subscription) return fail("CLOSED: no subscription id");
    return relay_message::Closed{std::move(*subscription), text_at(array, 2).value_or("")};
  }
  if (*verb == "NOTICE") return relay_message::Notice{text_at(array, 1).value_or("")};
  // An unknown verb is not an error: ["AUTH","x"] becomes a Notice holding "AUTH", and "x" is
  // dropped.
  return relay_message::Notice{*verb};
}

}  // namespace corvetail::app::nostr
