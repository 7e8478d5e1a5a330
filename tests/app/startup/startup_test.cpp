/*
 * Runs the whole program start in-process on temporary data roots and judges it by its exit code,
 * its two output streams, its log and the files it leaves. A launch either stops as soon as it is
 * ready or is held open by a callback that gets the running node, which lets a test look into its
 * state or start a second launch against it. Tests that prepare a root write its files or settings
 * before the launch that must read them, and close their own store handle first. Where a run is
 * held on a thread, a promise signals that it is ready and another lets it end.
 */
#include "app/startup/startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/commands/identity/install_identity.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/program/logging.hpp"
#include "app/startup/single_instance.hpp"
#include "app/startup/startup_settings.hpp"
#include "core/identity/device_key.hpp"
#include "core/identity/identity.hpp"
#include "core/store/settings.hpp"
#include "tests/core/identity/identity_fixture.hpp"

namespace corvetail::app {
namespace {

// Reads the file from start to end, line breaks included; a file that cannot be opened gives an
// empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StartupTest : public core::testing::AccountFolderTest {
 protected:
  struct Outcome {
    int code;
    std::string out;
    std::string err;
  };

  /// One launch on `root` that stops as soon as it is ready.
  Outcome launch(const std::filesystem::path& root, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--data-dir", root.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::ostringstream out, err;
    // The callback returns at once, so run goes through its start and its stop before it returns.
    // The caller can then read the log and files, or launch again on the same root.
    const int code = run(args, out, err, protection, [] {});
    return {code, out.str(), err.str()};
  }
};

TEST_F(StartupTest, EmptyRootBecomesANodeAndKeepsItsIdentity) {
  const auto root = home / "fresh" / "root";
  const Outcome first = launch(root);
  ASSERT_EQ(first.code, 0) << first.err;
  // rfind with position 0 can match only at the very start, so this asks whether the output begins
  // with the peer id. The same form is used for the error texts below.
  EXPECT_EQ(first.out.rfind("12D3KooW", 0), 0u) << first.out;
  EXPECT_TRUE(first.err.empty()) << first.err;
  for (const char* made : {"db/corvetail.db", "corvetail.log", "identity.key", "corvetail.lock"}) {
    EXPECT_TRUE(std::filesystem::exists(root / made)) << made;
  }
  EXPECT_FALSE(std::filesystem::exists(root / kHandOverSocketName)) << "the socket goes with the node";

  const std::string log = read_text(root / kLogFileName);
  EXPECT_NE(log.find(kCleanLogLine), std::string::npos);
  // The clean-log line must come before the first lines of the parts that start, so its position
  // is compared as well as its presence.
  EXPECT_LT(log.find(kCleanLogLine), log.find("Media server bound to port")) << log;
  EXPECT_NE(log.find("[INIT] tarea de red en marcha"), std::string::npos) << log;
  EXPECT_NE(log.find("[VENTANA] sin ventana todavía"), std::string::npos) << log;
  EXPECT_NE(log.find("[INIT] parando el nodo"), std::string::npos) << log;

  const Outcome second = launch(root);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  // Every run opens with the clean-log line.
  const std::string both = read_text(root / kLogFileName);
  // The inner find gives the first line, the outer one the second, and rfind the last. They agree
  // only when there are exactly two, one per run: with one line the second search gives npos, and
  // with three the last lies further on.
  EXPECT_EQ(both.rfind(kCleanLogLine), both.find(kCleanLogLine, both.find(kCleanLogLine) + 1));
}

TEST_F(StartupTest, TheNodeIsTheDeviceOnTheNetworkAndTheAccountToItsUser) {
  // A device with a key of its own is a peer apart from the account's other devices.
  for (const bool own_key : {false, true}) {
    // Each variant gets a root of its own, so the device key made for one cannot turn up in the
    // other.
    const auto root = home / (own_key ? "own-key" : "account-key");
    // Making the identity before the launch gives the test the account id to expect; run then
    // loads this same identity from the root.
    auto identity = core::load_or_create_identity(root, protection);
    ASSERT_TRUE(identity);
    const auto account = core::keypair_peer_id(*identity).to_base58();
    auto network = account;
    if (own_key) {
      // The device key must be in the root before run starts, as that is what makes the node join
      // the network under another id than the account's.
      auto device = core::load_or_create_device_key(root, protection);
      ASSERT_TRUE(device);
      network = p2p::PeerId::from_public_key(device->keypair.public_key()).to_base58();
      // If the two ids were equal, the checks below could not tell which of them the node used.
      ASSERT_NE(network, account);
    }
    // Other nodes fetch an attested fragment from whoever signed the attestation.
    std::string lethe_node;
    std::ostringstream out, err;
    const std::vector<std::string> args = {"--data-dir", root.string()};
    // Runs while the node is up. The id is copied out as text because the node's state is gone
    // once run returns, and the empty result lets the run end normally.
    const int code = run(args, out, err, protection, [&](InterfaceStart& node) -> tl::expected<void, std::string> {
      if (const auto& lethe = node.state.lethe.node) {
        lethe_node = lethe->peer_id.to_base58();
        EXPECT_EQ(p2p::PeerId::from_public_key(lethe->keypair.public_key()), lethe->peer_id);
      }
      return {};
    });
    ASSERT_EQ(code, 0) << err.str();
    EXPECT_EQ(out.str(), account + "\n") << own_key;
    // The text stays empty if no Lethe node was there, so this also demands that one was running.
    EXPECT_EQ(lethe_node, network) << "the Lethe node signs and takes its shard as the device";
    const std::string log = read_text(root / kLogFileName);
    EXPECT_NE(log.find("[INIT] nodo listo: " + account + ", en la red como " + network), std::string::npos) << log;
  }
}

TEST_F(StartupTest, FatalStepsStopWithTheirTextAndExitCodeOne) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path()> prepare;
    std::string text;
  };
  // Each case prepares a root that fails at a different step: the folder, the identity, the store,
  // then the network. The text is the start of the expected error, since what follows it may vary.
  const std::vector<Case> cases = {
      {"root under a file",
       [&] {
         // A folder cannot be made below a plain file, so creating the root fails.
         std::ofstream(home / "plain-file") << "x";
         return home / "plain-file" / "root";
       },
       "Failed to create data dir"},
      {"damaged identity",
       [&] {
         const auto root = home / "bad-identity";
         std::filesystem::create_directories(root);
         // The phrase file exists but is empty. The start must stop there rather than make a new
         // identity in its place.
         std::ofstream(root / core::kIdentityPhraseFile) << "";
         return root;
       },
       "Failed to load identity"},
      {"store that is not a database",
       [&] {
         const auto root = home / "bad-store";
         std::filesystem::create_directories(root / "db");
         // 4096 bytes of 'x' lack the header that SQLite expects at the start of a database file.
         std::ofstream(root / "db" / "corvetail.db") << std::string(4096, 'x');
         return root;
       },
       "Failed to open storage"},
      {"network key setting that is not a key",
       [&] {
         const auto root = home / "bad-key";
         // A full launch first makes the database, so that the setting has a store to go into. The
         // handle opened next closes when this function returns, before the launch under test.
         // "00ff" is only 2 bytes, too short for a key.
         EXPECT_EQ(launch(root).code, 0);
         auto store = core::open_store(root / "db");
         EXPECT_TRUE(store && core::set_config(**store, kNetworkKeySetting, "00ff"));
         return root;
       },
       "Failed to build swarm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = launch(c.prepare());
    EXPECT_EQ(outcome.code, 1);
    // Nothing on the normal output means the start failed before it printed the account id.
    EXPECT_TRUE(outcome.out.empty()) << outcome.out;
    EXPECT_EQ(outcome.err.rfind(c.text, 0), 0u) << outcome.err;
  }
}

TEST_F(StartupTest, UnreadableRootStops) {
  // Mode bits do not hold root back, so a locked folder would prove nothing when the tests run as
  // root. A plain file where the data root should be fails for every user.
  if (::geteuid() == 0) {
    // root reads every folder; a folder it cannot write stands in for one it cannot use.
    std::ofstream(home / "taken") << "";
    const Outcome outcome = launch(home / "taken");
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err.rfind("Failed to create data dir", 0), 0u) << outcome.err;
    return;
  }
  const auto root = home / "locked";
  std::filesystem::create_directories(root);
  ::chmod(root.c_str(), 0);
  // The mode is put back right after the launch and before the checks, so the folder is usable
  // again whatever they find.
  const Outcome outcome = launch(root);
  ::chmod(root.c_str(), S_IRWXU);
  EXPECT_EQ(outcome.code, 1);
  EXPECT_FALSE(outcome.err.empty());
}

TEST_F(StartupTest, NetworkKeyNeverReachesTheLog) {
  const auto root = home / "keyed";
  // This first launch makes the database that the key is then written into.
  ASSERT_EQ(launch(root).code, 0);
  // 64 hex digits are a well-formed key, so the next launch takes it and ends with code 0; a
  // malformed one would stop the start.
  const std::string key_text(64, 'a');
  {
    // The block closes this handle before the second launch opens the same database.
    auto store = core::open_store(root / "db");
    ASSERT_TRUE(store) << store.error().message;
    auto set = core::set_config(**store, kNetworkKeySetting, key_text);
    ASSERT_TRUE(set) << set.error().message;
  }
  ASSERT_EQ(launch(root).code, 0);
  EXPECT_EQ(read_text(root / kLogFileName).find(key_text), std::string::npos);
}

// What a second launch hands over before the account is made waits for it in the data root (the
// page cannot show it before); once the account is made it goes to the page at once.
TEST_F(StartupTest, SecondLaunchOnTheSameRootHandsOverAndAnotherRootRuns) {
  const auto root = home / "shared";
  std::promise<void> stop;
  // The first run waits on this inside its callback, which keeps the node up until the test sets
  // the promise.
  std::shared_future<void> stopped = stop.get_future().share();
  std::ostringstream first_out, first_err;
  std::promise<core::SqliteStorePtr> ready;
  const std::vector<std::string> args = {"--data-dir", root.string()};
  std::thread first([&] {
    run(args, first_out, first_err, protection, [&](InterfaceStart& node) -> tl::expected<void, std::string> {
      // Hands the running node's store to the test thread. Being set inside the callback, it also
      // tells that the node is ready.
      ready.set_value(node.state.store_cell->get());
      stopped.wait();
      return {};
    });
  });
  // Blocks until the first run is ready. A second launch made earlier could take the root itself
  // instead of finding it in use.
  auto store = ready.get_future().get();
  ASSERT_TRUE(store);

  // The root is in use, so this launch passes its link on and ends with code 0 instead of starting
  // a node.
  const Outcome second = launch(root, {"corvetail://join/abc"});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("ya está abierto"), std::string::npos) << second.out;
  EXPECT_TRUE(std::filesystem::exists(root / kStartupItemsFile)) << "the link waits for the account";
  EXPECT_EQ(read_text(root / kLogFileName).find("open-deep-link"), std::string::npos) << "no page could show it yet";

  // Marks the account as made through the running node's store, with no restart. From here on a
  // link goes to the page, which is what puts "open-deep-link" in the log checked at the end.
  ASSERT_TRUE(core::set_config(*store, kSeedAcknowledgedKey, "true"));
  store.reset();  // the node's own
  const Outcome third = launch(root, {"corvetail://join/def"});
  EXPECT_NE(third.out.find("ya está abierto"), std::string::npos) << third.out;

  // The first node is still up here: being in use belongs to a root, so another root starts a node
  // of its own.
  const Outcome elsewhere = launch(home / "other");
  EXPECT_EQ(elsewhere.code, 0) << elsewhere.err;
  EXPECT_EQ(elsewhere.out.rfind("12D3KooW", 0), 0u) << elsewhere.out;

  // The promise lets the callback return and join waits for the run to end. Only then is it sound
  // to read first_err, which the other thread writes to, and the finished log.
  stop.set_value();
  first.join();
  EXPECT_TRUE(first_err.str().empty()) << first_err.str();
  const std::string log = read_text(root / kLogFileName);
  EXPECT_NE(log.find("open-deep-link"), std::string::npos) << log;
  for (const char* link : {"corvetail://join/abc", "corvetail://join/def"}) {
    EXPECT_EQ(log.find(link), std::string::npos) << "links never reach the log";
  }
}

// Every long-lived holder of the state that the state itself reaches must hold it weakly, or
// the parts keep each other alive once the node has stopped.
TEST_F(StartupTest, StatePartsEndWithTheNode) {
  const auto root = home / "ended";
  // A weak pointer to const void can watch parts of any type without keeping them alive, so the
  // test itself does not prolong what it measures.
  std::vector<std::pair<std::string, std::weak_ptr<const void>>> parts;
  std::ostringstream out, err;
  const std::vector<std::string> args = {"--data-dir", root.string()};
  const int code = run(args, out, err, protection, [&](InterfaceStart& node) -> tl::expected<void, std::string> {
    const AppState& state = node.state;
    // Checked before the list is filled because an empty pointer gives a weak one that is expired
    // from the start, and a part that was never installed would then pass as ended.
    EXPECT_TRUE(state.pchat_service && state.media_neighbours && state.groups->neighbours() && state.vault->neighbours)
        << "start-up installs the state's neighbours before the interface";
    parts = {{"groups", state.groups},
             {"vault", state.vault},
             {"vault neighbours", state.vault->neighbours},
             {"downloads", state.downloads},
             {"media commands", state.media_commands},
             {"media neighbours", state.media_neighbours},
             {"pchat service", state.pchat_service},
             {"account", state.account},
             {"store cell", state.store_cell},
             {"live recheck", state.live_recheck},
             {"history backfills", state.history_backfills},
             {"lethe registry", state.discovery.lethe_registry},
             {"nostr client", state.nostr.client},
             {"media peer cache", state.media_peer_cache},
             {"nerve outlet", state.nerve_outlet},
             {"availability outlet", state.downloads->availability},
             {"not-found park", state.downloads->park},
             {"active downloads", state.active_downloads},
             {"source hub", state.downloads->source_hub},
             {"content filter", state.content_filter},
             {"media holders", state.media_holders},
             {"device registry", state.device_registry},
             {"timers", state.timers}};
    return {};
  });
  ASSERT_EQ(code, 0) << err.str();
  // run has returned, so the node is gone. A part that is not expired still has an owner
  // somewhere, for instance another part in a cycle with it.
  for (const auto& [name, part] : parts) EXPECT_TRUE(part.expired()) << name << " outlived the node";
}

TEST_F(StartupTest, HelpAndVersionAnswerWithoutStartingANode) {
  const auto root = home / "asked";
  // Long and short forms are checked against different pieces of the answer, so each flag has to
  // give its own text.
  const struct {
    const char* flag;
    const char* answer;
  } cases[] = {{"--help", "Uso: corvetail"}, {"-h", "--data-dir CARPETA"}, {"--version", "Corvetail "}, {"-V", "compilado"}};
  for (const auto& c : cases) {
    const Outcome asked = launch(root, {c.flag});
    EXPECT_EQ(asked.code, 0) << c.flag << asked.err;
    EXPECT_NE(asked.out.find(c.answer), std::string::npos) << c.flag << asked.out;
    EXPECT_EQ(asked.out.find("12D3KooW"), std::string::npos) << c.flag << asked.out;
    // The flags are answered before the data root is touched, even though one is named on the
    // command line.
    EXPECT_FALSE(std::filesystem::exists(root)) << c.flag << ": nothing is created";
  }
}

TEST_F(StartupTest, SecondLaunchPrintsTheRunningInterfacesAddress) {
  const auto root = home / "browser";
  // Two forms of the address: this one carries the key in its fragment, while the other is a page
  // file that can be printed.
  const std::string address = "http://127.0.0.1:9/#key=" + std::string(64, 'c');
  const std::string shown = "file:///run/user/1/corvetail/page-9.html";
  std::promise<void> stop;
  std::shared_future<void> stopped = stop.get_future().share();
  std::promise<void> ready;
  std::ostringstream first_out, first_err;
  const std::vector<std::string> args = {"--data-dir", root.string()};
  std::thread first([&] {
    run(args, first_out, first_err, protection, [&](InterfaceStart& node) -> tl::expected<void, std::string> {
      // The node is given both forms, and a later launch must get only the second one from it.
      node.address->set(address, shown);
      ready.set_value();
      stopped.wait();
      return {};
    });
  });
  // The address is set before this is signalled, so the second launch cannot ask for it too early.
  ready.get_future().wait();
  const Outcome second = launch(root);
  // The first run is ended and joined before the checks, which need only the second launch's
  // outcome.
  stop.set_value();
  first.join();
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("ya está abierto"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("Interfaz: " + shown + "\n"), std::string::npos) << second.out;
  // "#key=" occurs in the full address but not in the shown one, so finding it would mean that the
  // wrong form was handed over.
  EXPECT_EQ(second.out.find("#key="), std::string::npos) << "the key is printed: " << second.out;
}

}  // namespace
}  // namespace corvetail::app
