/*
 * Reads the Accept-Encoding value to choose between the stored Brotli bytes and an unpacked copy,
 * then builds the answer with the same headers for both.
 */
#include "app/shell/browser/asset_response.hpp"

#include "app/shell/ui_assets.hpp"

namespace corvetail::app {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Tests whether what follows "q=" holds nothing but zeros and dots: "q=0" and "q=0.000" are zero
// weights, "q=0.5" is not because of its 5. No "q=" at all means not zero.
bool zero_weight(std::string_view parameters) {
  auto q = parameters.find("q=");
  if (q == std::string_view::npos) return false;
  auto weight = trim(parameters.substr(q + 2));
  return weight.find_first_not_of("0.") == std::string_view::npos;
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    auto semicolon = item.find(';');
    std::string_view coding = trim(item.substr(0, semicolon));
    // The first "br" item settles the answer: "gzip, br" gives true, "gzip, br;q=0" false.
    if (coding == "br") return semicolon == std::string_view::npos || !zero_weight(item.substr(semicolon + 1));
    if (comma == std::string_view::npos) break;
    accept_encoding.remove_prefix(comma + 1);
  }
  return false;
}

HttpResponse asset_response(const ui::EmbeddedAsset& asset, bool brotli, std::string_view policy) {
  HttpResponse response;
  if (brotli) {
    response.body = std::string(asset.brotli);
    response.with("Content-Encoding", "br");
  } else {
    auto unpacked = unpack_ui_asset(asset);
    // An asset that does not unpack becomes a 500, with none of the asset headers below.
    if (!unpacked) return HttpResponse::text(500, "El recurso de la interfaz está dañado");
    response.body = std::move(*unpacked);
  }
  // Both forms share one URL, so Vary tells caches to keep them apart by Accept-Encoding.
  response.with("Content-Type", std::string(asset.mime))
      .with("ETag", std::string(asset.etag))
      .with("Vary", "Accept-Encoding")
      .with("Content-Security-Policy", std::string(policy));
  return response;
}

}  // namespace corvetail::app
