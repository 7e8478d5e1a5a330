#include "app/commands/system/readable_setting.hpp"

#include <algorithm>
#include <array>

namespace corvetail::app {
namespace {

constexpr std::array<std::string_view, 1> kReadableSettings = {
    "bootstrap:volunteer",  // Ajustes shows whether the node volunteers as a bootstrap node
};

}  // namespace

bool is_readable_setting(std::string_view key) {
  return std::find(kReadableSettings.begin(), kReadableSettings.end(), key) != kReadableSettings.end();
}

}  // namespace corvetail::app
