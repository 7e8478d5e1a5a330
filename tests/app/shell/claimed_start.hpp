#pragma once
// The start of a loopback interface server under test, taken as any client outside the page takes
// it (support/page_access.hpp): with the launch key, for a credential of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "support/page_access.hpp"
#include "tests/app/shell/loopback_http_client.hpp"

namespace corvetail::app::testing {

/// Requests to the server on `port`, one connection each.
inline support::PageRequest page_requests(std::uint16_t port) {
  return [port](const std::string& method, const std::string& target, const std::string& body) {
    const auto reply = http_request(port, method, target, {{"Content-Type", "application/json"}}, body);
    return support::PageReply{reply.status, reply.body};
  };
}

/// The calls token of `credential_hex` once it claimed the start on `port` with `key`; empty, and
/// the test failed, when the claim is refused.
inline std::string claim_start(std::uint16_t port, const std::string& key,
                               const std::string& credential_hex = support::new_secret_hex()) {
  const auto claimed = support::claim_with_key({port, key}, credential_hex, page_requests(port));
  if (!claimed) {
    ADD_FAILURE() << "the start on port " << port << " was not granted: " << claimed.error();
    return {};
  }
  return claimed->token;
}

}  // namespace corvetail::app::testing
