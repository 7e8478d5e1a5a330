#pragma once
// A window test's page: its HTML and the one script it loads, packed as the interface's assets
// are, and the policy the program serves them under.
#include <array>
#include <span>
#include <string>
#include <utility>

#include "tests/app/shell/packed_asset.hpp"
#include "ui/embedded_assets.hpp"

namespace corvetail::app::testing {

inline constexpr const char* kPagePolicy = "default-src 'self'; script-src 'self'; object-src 'none'";

/// "/index.html" holding `page`, which loads "/assets/app.js" holding `script`.
class PackedPage {
 public:
  PackedPage(std::string page, std::string script)
      : page_(std::move(page)),
        script_(std::move(script)),
        packed_page_(brotli(page_)),
        packed_script_(brotli(script_)),
        assets_{{{"/index.html", "text/html; charset=utf-8", packed_page_, "\"p\"", page_.size()},
                 {"/assets/app.js", "text/javascript; charset=utf-8", packed_script_, "\"s\"", script_.size()}}} {}
  // The assets point into the strings above.
  PackedPage(const PackedPage&) = delete;
  PackedPage& operator=(const PackedPage&) = delete;

  std::span<const ui::EmbeddedAsset> assets() const { return assets_; }

 private:
  std::string page_;
  std::string script_;
  std::string packed_page_;
  std::string packed_script_;
  std::array<ui::EmbeddedAsset, 2> assets_;
};

}  // namespace corvetail::app::testing
