#pragma once
// A running account for command tests: a data root whose folder holds an identity of a known
// phrase, its open store, and an AppState carrying both. `call` runs a command body the way the
// dispatcher does and waits (bounded) for its answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/commands/command_entry.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/runtime/block_on.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/profile_file.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/channel.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/core/platform/temp_folder.hpp"

namespace corvetail::app::testing {

inline constexpr const char* kAbandonPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
inline constexpr const char* kLegalPhrase =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

/// Resolves a future on this thread, waiting for wake-ups from the blocking pool.
template <class T>
T drive(p2p::BoxFuture<T> future) {
  auto value = block_on(std::move(future), std::chrono::seconds(20));
  if (!value) {
    ADD_FAILURE() << "the command never answered";
    std::abort();
  }
  return std::move(*value);
}

class CommandTest : public ::testing::Test {
 protected:
  corvetail::testing::TempFolder home;
  std::shared_ptr<const core::DataProtection> protection =
      std::make_shared<const core::DataProtection>(home / "user-keys");
  std::filesystem::path data_root = home / "data";
  std::filesystem::path account_folder = data_root;
  p2p::Sender<SwarmCommand> swarm_tx = p2p::channel<SwarmCommand>(8).first;
  CommandEnv env{AppState(swarm_tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
  core::SqliteStorePtr store;
  p2p::PeerId own_peer = p2p::PeerId::random();

  /// Starts the node's account as start-up would, from `phrase` (a new identity when empty).
  void start_account(const std::string& phrase = kAbandonPhrase, bool identity_is_new = false) {
    auto identity = phrase.empty() ? core::load_or_create_identity(account_folder, *protection)
                                   : core::restore_identity_from_mnemonic(account_folder, phrase, *protection);
    ASSERT_TRUE(identity) << identity.error().message;
    own_peer = core::keypair_peer_id(*identity);
    auto opened = core::open_store(account_folder / "db");
    ASSERT_TRUE(opened) << opened.error().message;
    store = *opened;
    store->set_own_peer_id(own_peer.to_bytes());
    auto profile = core::load_profile(account_folder, own_peer.to_bytes());
    ASSERT_TRUE(profile);
    env.state.store_cell->set(store);
    env.state.account->set(RunningIdentity{identity->keypair, own_peer, account_folder, data_root, identity_is_new,
                                           protection, std::nullopt},
                           identity->phrase, *profile);
  }

  CommandAnswer call(CommandBody body, const nlohmann::json& args = nlohmann::json::object()) {
    return drive(body(env, CommandArgs("test", std::make_shared<const nlohmann::json>(args))));
  }

  /// The JSON of a successful answer; fails the test on a failure.
  nlohmann::json answer_json(CommandBody body, const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = call(body, args);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? nlohmann::json::parse(*answer) : nlohmann::json();
  }

  std::optional<std::string> setting(std::string_view key) { return core::get_config(*store, key).value(); }
};

}  // namespace corvetail::app::testing
