#include "app/commands/system/secret_setting.hpp"

namespace corvetail::app {
namespace {

constexpr std::string_view kSecretFamilies[] = {
    "network:key",         // the private network's pre-shared key
    "live-manifest-key:",  // the key that signs each of our live albums' manifests
    "pchat:",              // private chats: link texts are capabilities, requests carry inbox keys
};

}  // namespace

bool is_secret_setting(std::string_view key) {
  for (auto family : kSecretFamilies) {
    if (key.starts_with(family)) return true;
  }
  return false;
}

}  // namespace corvetail::app
