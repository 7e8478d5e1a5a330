/*
 * Builds script text for the page; js_string quotes each value that reply_script and event_script
 * insert.
 */
#include "app/shell/page_scripts.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace corvetail::app {

std::string js_string(std::string_view text) {
  // Replacing bad UTF-8 matters here, since the strict handler would throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string reply_script(std::string_view id_json, const CommandAnswer& answer) {
  // An answer is JSON text and gets parsed in the page, while an error is a plain sentence and
  // stays a string: null gives JSON.parse("null").
  const std::string value = answer ? fmt::format("JSON.parse({})", js_string(*answer)) : js_string(answer.error());
  return fmt::format("window.__corvetailReply && window.__corvetailReply(JSON.parse({}), {}, {});", js_string(id_json),
                     answer ? "true" : "false", value);
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.__corvetailEvent && window.__corvetailEvent({}, JSON.parse({}));", js_string(event),
                     js_string(payload_json));
}

}  // namespace corvetail::app
