#include "app/pchat/nodes/json_blob_field.hpp"

#include <nlohmann/json.hpp>

#include "p2p/util/base64url.hpp"

namespace corvetail::app::pchat {

std::optional<Bytes> json_blob_field(ByteView body) {
  const auto json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto blob = json.find("blob");
  if (blob == json.end() || !blob->is_string()) return std::nullopt;
  auto bytes = base64url_decode(blob->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace corvetail::app::pchat
