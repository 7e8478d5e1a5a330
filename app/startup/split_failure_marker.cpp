/*
 * Keeps the record of a folder's last failed split as a small JSON file. Reading answers nothing
 * for content of the wrong shape, so a damaged marker acts like a missing one and the split is
 * tried again. Writing and removing report no errors to the caller.
 */
#include "app/startup/split_failure_marker.hpp"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace corvetail::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kMarkerLimit = 1024 * 1024;

}  // namespace

std::string failure_marker_text(const SplitFailureMarker& marker) {
  // The ordered type keeps the fields as listed; the plain one would sort them by key.
  return Json{{"version", marker.version}, {"at", marker.at}, {"error", marker.error}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

std::optional<SplitFailureMarker> read_failure_marker(const std::filesystem::path& folder) {
  std::ifstream in(folder / kSplitFailureFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // One byte more than the limit is requested, so a file of exactly 1 MiB passes and a larger one
  // is recognised without reading it whole.
  text.resize(kMarkerLimit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMarkerLimit) return std::nullopt;
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto version = value.find("version");
  const auto at = value.find("at");
  const auto error = value.find("error");
  // A negative or fractional time is refused as well.
  if (version == value.end() || !version->is_string() || at == value.end() || !at->is_number_unsigned() ||
      error == value.end() || !error->is_string()) {
    return std::nullopt;
  }
  return SplitFailureMarker{version->get<std::string>(), at->get<std::uint64_t>(), error->get<std::string>()};
}

void write_failure_marker(const std::filesystem::path& folder, const SplitFailureMarker& marker) {
  std::ofstream out(folder / kSplitFailureFile, std::ios::binary | std::ios::trunc);
  out << failure_marker_text(marker);
}

void remove_failure_marker(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove(folder / kSplitFailureFile, ignored);
}

}  // namespace corvetail::app
