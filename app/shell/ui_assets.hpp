#pragma once
// The embedded interface as the shell serves it, to the window and to a browser alike: the
// asset of a request path ("/" is the page) and its bytes unpacked for a reader that cannot
// take Brotli.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ui/embedded_assets.hpp"

namespace corvetail::app {

/// The asset served at `path` (without query), or nullptr.
const ui::EmbeddedAsset* find_ui_asset(std::span<const ui::EmbeddedAsset> assets, std::string_view path);

/// The uncompressed bytes; nothing when they do not decode to exactly `asset.size` bytes.
std::optional<std::string> unpack_ui_asset(const ui::EmbeddedAsset& asset);

}  // namespace corvetail::app
