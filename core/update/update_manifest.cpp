/*
 * Reads a release manifest from JSON and picks out the phone package, and builds the path where a
 * download is kept. Faults in the text, the version or the phone entry are errors, while a
 * manifest with no phone entry is a normal, empty answer.
 */
#include "core/update/update_manifest.hpp"

#include <nlohmann/json.hpp>

namespace corvetail::core {
namespace {

constexpr std::string_view kPhonePlatform = "android-aarch64";
constexpr std::string_view kHttps = "https://";

}  // namespace

Result<std::optional<AndroidRelease>> parse_update_manifest(std::string_view text) {
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    return fail(std::string("manifiesto ilegible: ") + error.what());
  }
  const auto version = manifest.is_object() ? manifest.find("version") : manifest.end();
  // The version is required first, so a manifest without one fails even when it offers no phone
  // package.
  if (!manifest.is_object() || version == manifest.end() || !version->is_string()) {
    return fail("el manifiesto no trae versión");
  }
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return std::optional<AndroidRelease>();
  const auto entry = platforms->find(kPhonePlatform);
  if (entry == platforms->end()) return std::optional<AndroidRelease>();
  // An entry that is no object has neither field.
  auto text_of = [&](std::string_view key) -> const nlohmann::json* {
    // Null stands for a missing field and for one that is not a string, so both get the same
    // error.
    if (!entry->is_object()) return nullptr;
    const auto found = entry->find(key);
    return found != entry->end() && found->is_string() ? &*found : nullptr;
  };
  const auto* url = text_of("url");
  if (!url) return fail("la entrada de Android no trae url");
  const auto* signature = text_of("signature");
  if (!signature) return fail("la entrada de Android no trae firma");
  // Refers into `manifest`, which lives until the result has copied the text.
  const auto& address = url->get_ref<const std::string&>();
  if (!address.starts_with(kHttps)) return fail("la url del APK no es https");
  return std::optional<AndroidRelease>(
      AndroidRelease{version->get<std::string>(), address, signature->get<std::string>()});
}

std::filesystem::path apk_download_path(std::string_view version) {
  // Only builds the path; no folder is created here.
  return std::filesystem::temp_directory_path() / "update" / ("Corvetail-" + std::string(version) + ".apk");
}

}  // namespace corvetail::core
