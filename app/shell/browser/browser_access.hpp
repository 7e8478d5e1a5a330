#pragma once
// Who may call commands and read events over loopback HTTP: a request that shows this launch's
// key, or the call token of this start (page_proofs.hpp: what the page shows in its place), and,
// when its browser names an origin, comes from the interface's own origin. Any web page open in
// the same browser fails both (it knows no key, and its origin is its own).
#include <string>
#include <string_view>

#include "app/shell/http/http_request.hpp"

namespace corvetail::app {

class BrowserAccess {
 public:
  BrowserAccess(std::string key, std::string call_token, std::uint16_t port);

  /// `offered_key`: the X-Corvetail-Key header or the `key` query value, the key or the token.
  bool allows(const HttpRequest& request, std::string_view offered_key) const;
  const std::string& key() const { return key_; }
  const std::string& origin() const { return origin_; }

 private:
  std::string key_;
  std::string call_token_;
  std::string origin_;  // "http://127.0.0.1:<port>"
};

}  // namespace corvetail::app
