/*
 * Gives methods and call failures their text and looks headers up by name.
 */
#include "app/pchat/transport/node_request.hpp"

#include "core/node/store_request_form.hpp"

namespace corvetail::app::pchat {

std::string_view node_method_text(NodeMethod method) {
  switch (method) {
    case NodeMethod::Get: return "GET";
    case NodeMethod::Post: return "POST";
    case NodeMethod::Put: return "PUT";
    case NodeMethod::Delete: return "DELETE";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "GET";
}

std::string NodeCallError::text() const {
  if (const auto* failed = std::get_if<Failed>(&value)) return "Failed(" + failed->why + ")";
  if (std::holds_alternative<Timeout>(value)) return "Timeout";
  return "BadAnswer";
}

// The view points into `headers`, so it must not outlive the list or a change to it.
std::optional<std::string_view> header_value(const NodeHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (core::store_wire::same_header_name(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace corvetail::app::pchat
