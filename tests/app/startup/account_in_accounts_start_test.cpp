// A start whose account lives in the root's "accounts" (the second account and every later one)
// works on the whole root: a new or restored account made from it goes beside it and the next
// start opens that one, and no account's files go into the Baúl.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "app/commands/identity/identity_commands.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/runtime/block_on.hpp"
#include "app/startup/startup.hpp"
#include "core/account_split/account_folders.hpp"
#include "core/identity/identity.hpp"
#include "core/store/statement_helpers.hpp"
#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kLegalPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";
// The peer id of the abandon phrase (tests/data/identity/phrase_peer_ids.json).
constexpr const char* kAbandonPeer = "12D3KooWP7CwQswqLKZbwvYd9wrEynnL9F2aKVP1X9huNASBTuqj";

std::string active_account_text(const std::filesystem::path& root) {
  std::ifstream in(root / core::kActiveAccountFile);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AccountInAccountsStartTest : public core::testing::AccountFolderTest {
 protected:
  std::filesystem::path root = home / "root";
  std::filesystem::path running_folder = root / "accounts" / "running";

  /// The root once a second account was made: the running account in a folder of "accounts",
  /// named active, with a group (so what is made next cannot take its place).
  void SetUp() override {
    ASSERT_TRUE(core::restore_identity_from_mnemonic(running_folder, kLegalPhrase, protection));
    ASSERT_TRUE(core::set_active_account(root, running_folder));
    auto store = core::open_store(running_folder / "db");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(core::execute_sql(*(*store)->lock_writer(), "INSERT INTO groups (id) VALUES ('g-1')"));
  }

  /// The command's answer, called as the dispatcher calls it, within a bound.
  static CommandAnswer call(const AppState& state, CommandBody body, const nlohmann::json& args) {
    auto answer = block_on(body(CommandEnv{state}, CommandArgs("test", std::make_shared<const nlohmann::json>(args))),
                           std::chrono::seconds(20));
    if (!answer) return command_failure("the command never answered");
    return std::move(*answer);
  }

  /// One start on the root; `during` runs with the node's state before it stops. Answers what the
  /// start printed.
  std::string start(const std::function<void(const AppState&)>& during = {}) {
    const std::vector<std::string> args = {"--data-dir", root.string()};
    std::ostringstream out, err;
    const int code = run(args, out, err, protection, [&](InterfaceStart& node) -> tl::expected<void, std::string> {
      if (during) during(node.state);
      return {};
    });
    EXPECT_EQ(code, 0) << err.str();
    return out.str();
  }
};

TEST_F(AccountInAccountsStartTest, AnAccountMadeFromItGoesBesideItAndOpensAtTheNextStart) {
  const struct {
    const char* road;
    CommandBody body;
    nlohmann::json args;
    std::optional<std::string> peer;  // a new identity's is random
  } roads[] = {
      {"Crear Usuario Nuevo", &generate_fresh_identity, nlohmann::json::object(), std::nullopt},
      {"restore", &restore_from_seed_phrase, {{"phrase", core::testing::kAbandonPhrase}}, kAbandonPeer},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    std::string made;
    start([&](const AppState& state) {
      auto answer = call(state, road.body, road.args);
      ASSERT_TRUE(answer) << answer.error();
      made = nlohmann::json::parse(*answer).get<std::string>();
    });
    ASSERT_FALSE(made.empty());
    if (road.peer) {
      EXPECT_EQ(made, *road.peer);
    }

    const auto folder = root / "accounts" / made.substr(made.size() - 12);
    const auto in_folder = core::identity_peer_of_folder(folder, protection);
    EXPECT_TRUE(in_folder && in_folder->to_base58() == made) << folder << " holds no identity of " << made;
    EXPECT_EQ(active_account_text(root), "accounts/" + folder.filename().string());
    EXPECT_FALSE(std::filesystem::exists(running_folder / core::kAccountsFolder)) << "nothing made inside the account";
    EXPECT_FALSE(std::filesystem::exists(running_folder / core::kActiveAccountFile));

    EXPECT_EQ(start(), made + "\n") << "the next start opens the account just made";
    // Back to the running account for the other road.
    ASSERT_TRUE(core::set_active_account(root, running_folder));
  }
}

// Another account's files are the program's own data too: picked on purpose or by mistake, they
// never go into the Baúl, which hands its files to other people.
TEST_F(AccountInAccountsStartTest, TheBaulRefusesTheFilesOfEveryAccountOfTheDataFolder) {
  const auto other = root / "accounts" / "other" / "notas.txt";
  std::filesystem::create_directories(other.parent_path());
  std::ofstream(other) << "de otra cuenta";
  start([&](const AppState& state) {
    state.granted_paths->grant(other);
    auto answer = call(state, &share_files, {{"paths", {other.string()}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Ese archivo está en la carpeta de datos del programa: no se añade al Baúl.");
  });
}

}  // namespace
}  // namespace corvetail::app
