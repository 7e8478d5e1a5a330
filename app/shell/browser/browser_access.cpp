/*
 * Lets a request through when its Origin header, if it has one, equals the loopback origin built
 * from the port, and the value it offers matches either the launch key or the call token.
 */
#include "app/shell/browser/browser_access.hpp"

#include <fmt/format.h>

#include "app/shell/launch_key.hpp"

namespace corvetail::app {

BrowserAccess::BrowserAccess(std::string key, std::string call_token, std::uint16_t port)
    : key_(std::move(key)), call_token_(std::move(call_token)), origin_(fmt::format("http://127.0.0.1:{}", port)) {}

bool BrowserAccess::allows(const HttpRequest& request, std::string_view offered_key) const {
  if (auto origin = request.header("origin"); origin && *origin != origin_) return false;
  return launch_key_matches(key_, offered_key) || launch_key_matches(call_token_, offered_key);
}

}  // namespace corvetail::app
