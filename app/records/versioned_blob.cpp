#include "app/records/versioned_blob.hpp"

#include <nlohmann/json.hpp>

#include "p2p/util/base64url.hpp"

namespace corvetail::app {
namespace {

// The reader keeps non-negative integers as unsigned, except "-0", which is signed; fractions
// (1.0 included) and integers past 64 bits arrive as floats.
std::optional<std::uint64_t> version_number(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;
  return std::nullopt;
}

}  // namespace

std::optional<VersionedBlob> read_versioned_blob(ByteView body) {
  if (body.empty()) return std::nullopt;
  const auto document = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;  // also the parse error, which reads as "discarded"
  const auto version = document.find("version");
  const auto blob = document.find("blob");
  if (version == document.end() || blob == document.end()) return std::nullopt;
  const auto number = version_number(*version);
  if (!number || !blob->is_string()) return std::nullopt;
  auto bytes = base64url_decode(blob->get_ref<const std::string&>());
  if (!bytes) return std::nullopt;
  return VersionedBlob{*number, std::move(*bytes)};
}

}  // namespace corvetail::app
