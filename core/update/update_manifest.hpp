#pragma once
// The release manifest the updates are published with (a JSON object; only "version" and the
// "android-aarch64" entry of "platforms" are read) and where a downloaded package is kept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "p2p/util/result.hpp"

namespace corvetail::core {

/// What a manifest offers the phone build, copied unchanged.
struct AndroidRelease {
  std::string version;
  std::string url;        ///< begins with "https://"
  std::string signature;  ///< base64 of a minisign signature file's text
  bool operator==(const AndroidRelease&) const = default;
};

/// None when the manifest offers no phone package; fails with the manifest's first fault
/// ("manifiesto ilegible: …", "el manifiesto no trae versión", "la entrada de Android no trae
/// url", "… no trae firma", "la url del APK no es https").
Result<std::optional<AndroidRelease>> parse_update_manifest(std::string_view text);

/// The system's temporary folder / "update" / "Corvetail-<version>.apk". `version` must have
/// parsed as a semantic version, whose characters hold no path separator.
std::filesystem::path apk_download_path(std::string_view version);

}  // namespace corvetail::core
