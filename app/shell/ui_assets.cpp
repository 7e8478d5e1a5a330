#include "app/shell/ui_assets.hpp"

#include <brotli/decode.h>

namespace corvetail::app {

const ui::EmbeddedAsset* find_ui_asset(std::span<const ui::EmbeddedAsset> assets, std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::optional<std::string> unpack_ui_asset(const ui::EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  // One byte of room more than announced would hide a longer stream; the exact size must come out.
  const auto result =
      BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()),
                              &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

}  // namespace corvetail::app
