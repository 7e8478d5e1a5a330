#pragma once
// The built interface, compiled into the program: every file of the page, Brotli-compressed at
// build time, and the content-security policy whose hashes match the page's inline script and
// style. The shell serves these to the window and to the browser alike.
#include <span>
#include <string_view>

namespace corvetail::ui {

struct EmbeddedAsset {
  std::string_view path;     // "/index.html", "/assets/app-3f2a.js"
  std::string_view mime;     // "text/html; charset=utf-8"
  std::string_view brotli;   // the file's bytes, Brotli-compressed
  std::string_view etag;     // a hash of the uncompressed bytes, quoted
  std::size_t size = 0;      // uncompressed length
};

std::span<const EmbeddedAsset> embedded_assets();

/// The policy to send with the page, its hashes computed from the built page.
std::string_view content_security_policy();

}  // namespace corvetail::ui
