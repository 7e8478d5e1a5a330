#pragma once
// An embedded asset as an HTTP answer: the stored Brotli bytes to a client that accepts "br",
// unpacked bytes to any other, always under the interface's content-security policy.
#include <string_view>

#include "app/runtime/http_response.hpp"
#include "ui/embedded_assets.hpp"

namespace corvetail::app {

/// True when the Accept-Encoding value lists "br" without a zero weight.
bool accepts_brotli(std::string_view accept_encoding);

HttpResponse asset_response(const ui::EmbeddedAsset& asset, bool brotli, std::string_view policy);

}  // namespace corvetail::app
