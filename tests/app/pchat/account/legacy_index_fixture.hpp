#pragma once
// The legacy recovery index that Node made and sealed from a fixed identity
// (tests/data/pchat/legacy_index_v1.json, written by `node tests/inbox_crypto/legacy_index.mjs`),
// and its placing on the in-process inbox nodes the way earlier versions put it there.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/pchat/nodes/node_calls.hpp"
#include "core/node/store_request_form.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/pchat/account/account_nodes_fixture.hpp"

namespace corvetail::app::pchat::testing {

inline nlohmann::json load_legacy_index_fixture() {
  std::ifstream in(support::test_data_dir() + "/pchat/legacy_index_v1.json");
  EXPECT_TRUE(in) << "tests/data/pchat/legacy_index_v1.json is missing";
  return nlohmann::json::parse(in, nullptr, false);
}

inline p2p::Keypair legacy_fixture_identity(const nlohmann::json& fixture) {
  Bytes seed = hex_decode(fixture.at("identity_seed").get<std::string>()).value();
  return p2p::Keypair::ed25519_from_bytes(std::span<std::uint8_t, 32>(seed.data(), 32));
}

inline Bytes legacy_fixture_sealed(const nlohmann::json& fixture) {
  return hex_decode(fixture.at("sealed").get<std::string>()).value();
}

/// Puts `blob` on `nodes` at the fixture's version, signed with the index key of `device`.
inline void put_legacy_index(AccountNodes& account, AccountDevice& device, const nlohmann::json& fixture,
                             std::vector<std::string> nodes, Bytes blob) {
  const auto keys = core::derive_index_keys(account.secret());
  const auto version = fixture.at("version").get<std::uint64_t>();
  auto outcomes = account.run(call_nodes_concurrently(
      device.service, std::move(nodes),
      NodeOpSpec{core::store_wire::store_path_index_version(keys.address, version), std::move(blob), false,
                 NodeMethod::Put},
      keys.signing_keypair));
  for (const auto& [node, outcome] : outcomes) ASSERT_TRUE(accepted(outcome)) << node;
}

}  // namespace corvetail::app::pchat::testing
