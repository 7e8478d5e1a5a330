// Live albums between two nodes over the test relay on loopback: A publishes and sends a live
// card, B follows it; A adds a file and B syncs to the new version once the manifest object
// is there; a higher version signed by another key changes nothing; two publications started
// together take consecutive numbers; A closes the album and B's copy retires. Also the
// publication's refusals and the sealing rules, against a store alone.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "app/commands/vault/vault_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/nostr/client/relay_pool.hpp"
#include "app/vault/live/live_album_neighbours.hpp"
#include "app/vault/live/live_album_publication.hpp"
#include "app/vault/live/live_reseal_task.hpp"
#include "core/identity/identity.hpp"
#include "core/identity/profile_file.hpp"
#include "core/media/live_manifest_seal.hpp"
#include "core/store/albums.hpp"
#include "core/store/file_albums.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/live_album_state.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/settings.hpp"
#include "core/store/vault_files.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/app/nostr/nostr_reference.hpp"

namespace corvetail::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The same number gives the same key pair in each call, so a test can work out a node's public key
// again without asking the node. Numbers 1 and 2 belong to the two nodes and 3 to a stranger.
nostr::NostrKeys keys_of(std::uint8_t last) {
  nostr::SecretKey secret{};
  secret[0] = 2;
  secret[31] = last;
  return *nostr::NostrKeys::from_secret(secret);
}

/// A client of the relay once it is connected (the pool connects in the background).
nostr::NostrClientPtr connected_client(const nostr::testing::TestRelay& relay, std::uint8_t key,
                                       std::shared_ptr<p2p::TimerSource> timers) {
  auto client = nostr::make_relay_pool(keys_of(key), nostr::RelayPoolOptions{std::move(timers)});
  EXPECT_TRUE(client->add_relay(relay.url()));
  client->connect();
  // The wait has a limit, so a relay that never answers fails the test instead of hanging it.
  // ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a value;
  // the caller still gets the unconnected client.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (client->relay_status(relay.url()) != Result<nostr::RelayStatus>(nostr::RelayStatus::Connected)) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the relay did not connect within 20 s";
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  return client;
}

/// One node's account, store and state, as start-up leaves them.
struct LiveNode {
  corvetail::testing::TempFolder home;
  fs::path folder = home / "data";
  core::SqliteStorePtr store;
  // The receiver of this first channel is dropped at once, so its sender is only a placeholder.
  // The constructor puts in the sender of a second channel, whose receiver the node keeps.
  CommandEnv env{AppState(p2p::channel<SwarmCommand>(4096).first, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
  std::optional<p2p::Receiver<SwarmCommand>> queue;
  // The fetches the commands start beside them (no runtime runs them here), kept by the node and
  // not by its state's spawner: they hold the state, which would then never be freed.
  std::mutex spawned_mutex;
  // Declared after env, so it is destroyed before it: the held tasks let go of the state first.
  std::vector<p2p::BoxFuture<void>> spawned;

  explicit LiveNode(const char* phrase) {
    // The callback holds this node's address, so a node must stay where it was built. The mutex
    // member already rules out copies and moves. The lock is needed because publications in these
    // tests also run on threads of their own.
    env.state.downloads->spawner->attach([this](p2p::BoxFuture<void> task) {
      std::lock_guard lock(spawned_mutex);
      spawned.push_back(std::move(task));
    });
    auto [tx, rx] = p2p::channel<SwarmCommand>(4096);
    env.state.swarm_tx = tx;
    // Keeping the receiver keeps the channel open for commands that send to the swarm. This
    // fixture never reads it, so what they send stays queued, up to 4096 entries.
    queue.emplace(std::move(rx));
    auto protection = std::make_shared<const core::DataProtection>(home / "user-keys");
    auto identity = core::restore_identity_from_mnemonic(folder, phrase, *protection);
    EXPECT_TRUE(identity);
    const auto peer = core::keypair_peer_id(*identity);
    store = *core::open_store(folder / "db");
    // The store learns whose it is before the state can hand it to a command.
    store->set_own_peer_id(peer.to_bytes());
    env.state.store_cell->set(store);
    env.state.account->set(RunningIdentity{identity->keypair, peer, folder, folder, false, protection, std::nullopt}, identity->phrase,
                           *core::load_profile(folder, peer.to_bytes()));
  }
  // The client and the announced public key must come from the same number. Otherwise the node
  // would sign its pointers with one key and name another as the author in its cards.
  void use_relay(const nostr::testing::TestRelay& relay, std::uint8_t key) {
    auto client = connected_client(relay, key, env.state.timers);
    env.state.nostr.client->set(client);
    env.state.nostr.own_pubkey->set(keys_of(key).public_key_hex());
  }
  // Returns the answer untouched, so a test can compare the text of a refusal. Use ok() where the
  // command has to succeed.
  CommandAnswer call(CommandBody body, const json& args = json::object()) {
    return drive(body(env, CommandArgs("test", std::make_shared<const json>(args))));
  }
  // A refusal is recorded as a failure and gives a null value, so the test goes on and later
  // checks may fail as a consequence. The error text is read only when the expectation fails,
  // since there is none in a good answer.
  json ok(CommandBody body, const json& args = json::object()) {
    auto answer = call(body, args);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse(*answer) : json();
  }
  // Writes rows only, with no object on disk: the shared file, its place in the album and its key.
  // For "a1" these are the name a1.png, a size of 10 and the key "key-a1", which later checks look
  // for at the other node.
  void file(const std::string& cid, const std::string& album) {
    EXPECT_TRUE(core::add_own_shared_file(*store, cid, cid + ".png", "image/png", 10));
    EXPECT_TRUE(core::add_file_to_album(*store, cid, album));
    EXPECT_TRUE(core::upsert_media_key(*store, cid, "key-" + cid, "", 1));
  }
  // Sorted, so that a comparison does not depend on the order in which the store lists the rows.
  std::vector<std::string> files_of(const std::string& album) {
    std::vector<std::string> cids;
    const auto rows = core::list_album_files(*store, album);
    for (const auto& row : rows.value()) cids.push_back(row.cid);
    std::sort(cids.begin(), cids.end());
    return cids;
  }
  /// Hands another node the stored object, as a fetch over the network would.
  void give_object(LiveNode& to, const std::string& cid) {
    const auto shared = to.folder / "media" / "_shared";
    fs::create_directories(shared);
    // Overwriting lets a test hand over the same object twice without an error.
    fs::copy_file(folder / "media" / "_shared" / cid, shared / cid, fs::copy_options::overwrite_existing);
  }
};

class LiveAlbumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.use_relay(relay, 1);
    b.use_relay(relay, 2);
  }
  // The album is made by the command and its files are put straight into A's store. Nothing is
  // published yet, so the first publication of such an album takes version 1.
  std::string album_with(const std::vector<std::string>& cids) {
    const auto id = a.ok(&create_shared_album, {{"name", "Viaje"}})["id"].get<std::string>();
    for (const auto& cid : cids) a.file(cid, id);
    return id;
  }
  // Gives the node both the group's row and a key of 64 hex digits for it. Tests that send a card
  // to the group call this first.
  void encrypted_group(LiveNode& node, const std::string& id) {
    core::Group group;
    group.id = id;
    group.name = id;
    EXPECT_TRUE(core::upsert_group(*node.store, group));
    EXPECT_TRUE(core::upsert_group_key(*node.store, id, std::string(64, 'c'), 1));
  }

  // Declared before the nodes, so it starts before their clients connect and is destroyed after
  // them.
  nostr::testing::TestRelay relay;
  LiveNode a{kAbandonPhrase};
  LiveNode b{kLegalPhrase};
};

TEST_F(LiveAlbumTest, FollowedFromACardThroughTheRelayUntilClosed) {
  const auto album = album_with({"a1"});
  encrypted_group(a, "g1");
  // The album was never published, so sending its card live is what publishes version 1. The card
  // then carries the pointer to that version.
  const auto card = a.ok(&send_album_to_group, {{"albumId", album}, {"groupId", "g1"}, {"live", true}});
  const auto content = json::parse(card["text"].get<std::string>());
  ASSERT_TRUE(content.contains("manifest")) << content;
  const auto& pointer = content["manifest"];
  EXPECT_EQ(pointer["ver"], 1);
  EXPECT_EQ(pointer["d"], album);
  EXPECT_EQ(pointer["pubkey"], keys_of(1).public_key_hex());
  EXPECT_EQ(pointer["key"].get<std::string>().size(), 64u) << "the first version is sealed";
  EXPECT_EQ(content["files"][0]["key"], "key-a1");
  // The group of the first live card is kept with the album. Later publications read it to decide
  // on sealing and on who is owed the key.
  EXPECT_EQ(core::get_album_live_state(*a.store, album).value()->live_origin_group, "g1");

  const auto followed = b.ok(&import_album, {{"albumJson", card["text"]}, {"originGroupId", "g1"}}).get<std::string>();
  EXPECT_EQ(b.files_of(followed), std::vector<std::string>{"a1"});
  // The second import answers with the local id of the first, so a card opened twice does not make
  // two copies.
  EXPECT_EQ(b.ok(&import_album, {{"albumJson", card["text"]}, {"originGroupId", "g1"}}), followed)
      << "the same address is followed once";
  auto synced = b.ok(&sync_live_album, {{"albumId", followed}});
  EXPECT_EQ(synced["pointer"]["ver"], 1);
  EXPECT_EQ(synced["retired"], false);

  // A adds a file: version 2. B learns the pointer at once, the content once the object is here.
  a.file("a2", album);
  const auto v2 = a.ok(&publish_live_album_version, {{"albumId", album}});
  EXPECT_EQ(v2["ver"], 2);
  // The relay carries only the pointer. The manifest is an object of its own that B does not hold
  // yet, and the fetches started by commands are not run here, so the answer has a pointer and a
  // null manifest.
  auto fetched = b.ok(&fetch_live_album, {{"pubkey", keys_of(1).public_key_hex()}, {"d", album}});
  EXPECT_EQ(fetched["pointer"]["cid"], v2["cid"]);
  EXPECT_TRUE(fetched["manifest"].is_null());
  // A sync with a newer pointer but no manifest must leave the list as it was, neither emptied nor
  // half updated.
  b.ok(&sync_live_album, {{"albumId", followed}});
  EXPECT_EQ(b.files_of(followed), std::vector<std::string>{"a1"});
  const auto v2_cid = v2["cid"].get<std::string>();
  a.give_object(b, v2_cid);
  fetched = b.ok(&fetch_live_album, {{"pubkey", keys_of(1).public_key_hex()}, {"d", album}});
  EXPECT_EQ(fetched["manifest"]["ver"], 2);
  EXPECT_EQ(fetched["manifest"]["files"].size(), 2u);
  synced = b.ok(&sync_live_album, {{"albumId", followed}});
  EXPECT_EQ(synced["pointer"]["ver"], 2);
  EXPECT_EQ(b.files_of(followed), (std::vector<std::string>{"a1", "a2"}));
  // The card was written when the album held a1 alone, so this key can only have come from the
  // version 2 manifest.
  EXPECT_EQ(core::get_media_key(*b.store, "a2").value()->key_hex, "key-a2");

  // Another key's pointer for the same album, however high, is not the author's.
  auto stranger = connected_client(relay, 3, a.env.state.timers);
  (void)drive(stranger->sign_and_send(
      nostr::UnsignedEvent{30078, {{"d", album}}, R"({"cid":"evil","closed":true,"ts":1,"v":99})"}));
  // The stranger's event says both closed and version 99. Had B taken it, either the version or
  // the retired flag would show it.
  synced = b.ok(&sync_live_album, {{"albumId", followed}});
  EXPECT_EQ(synced["pointer"]["ver"], 2);
  EXPECT_EQ(synced["retired"], false);

  // A closes the album: B's copy retires, its files stay in the vault.
  ASSERT_TRUE(publish_closing_pointer(a.env.state, album, v2_cid, 3, v2["ts"].get<std::int64_t>() + 1));
  // The closing pointer carries version 3 and a ts one above that of version 2, so it is newer by
  // both measures.
  synced = b.ok(&sync_live_album, {{"albumId", followed}});
  EXPECT_EQ(synced["retired"], true);
  // Retiring removes the live state, after which the album is no longer a followed one, but it
  // does not delete the shared files the album brought.
  EXPECT_EQ(core::get_album_live_state(*b.store, followed).value(), std::nullopt);
  EXPECT_TRUE(core::get_shared_file(*b.store, "a2").value());
}

TEST_F(LiveAlbumTest, PublicationsStartedTogetherTakeConsecutiveVersions) {
  const auto album = album_with({"c1"});
  // Sets the starting point at version 1, so the two publications below have a stored number to
  // race for.
  ASSERT_EQ(a.ok(&publish_live_album_version, {{"albumId", album}})["ver"], 1);
  std::vector<std::int64_t> versions(2);
  // Each thread writes its own element, so the vector needs no lock. If both publications read
  // version 1 before either stored its own, the result would be 2 and 2; reading, publishing and
  // storing must be one step per album.
  std::thread first([&] { versions[0] = publish_live_version(a.env.state, album).value().ver; });
  std::thread second([&] { versions[1] = publish_live_version(a.env.state, album).value().ver; });
  first.join();
  second.join();
  // Either thread may win, so only the pair of numbers is checked and not who got which.
  std::sort(versions.begin(), versions.end());
  EXPECT_EQ(versions, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(core::get_album_live_state(*a.store, album).value()->live_ver, 3);
}

TEST_F(LiveAlbumTest, RefusalsAndTheSealingRules) {
  const auto empty = a.ok(&create_shared_album, {{"name", "Vacío"}})["id"].get<std::string>();
  EXPECT_EQ(a.call(&publish_live_album_version, {{"albumId", empty}}).error(), "Álbum vacío");
  const auto root = album_with({"r1"});
  const auto child = a.ok(&create_shared_album, {{"name", "Hijo"}})["id"].get<std::string>();
  // The child gets a file of its own so that it is refused for having a parent and not for being
  // empty.
  a.file("h1", child);
  ASSERT_TRUE(core::update_album_parent(*a.store, child, root));
  EXPECT_EQ(a.call(&publish_live_album_version, {{"albumId", child}}).error(),
            "Un sub-álbum no se comparte vivo: forma parte del árbol de su álbum raíz");
  const auto foreign = album_with({"f1"});
  // The album has a file and no parent, so the only thing left to refuse it for is the "foreign"
  // state.
  ASSERT_TRUE(core::set_album_live_state(*a.store, foreign, "foreign", "pk", "d", 1, "", 0));
  EXPECT_EQ(a.call(&publish_live_album_version, {{"albumId", foreign}}).error(),
            "Es un álbum importado vivo: edítalo primero para bifurcarlo en colección propia");

  // Published in plain before (version 3, no key): without an origin group it stays plain, with
  // one it moves to sealed and owes that group the key.
  const auto pubkey = keys_of(1).public_key_hex();
  // Both rounds start from the same stored version 3 and differ only in the origin group, so what
  // differs in the object comes from the group alone. The group "g9" has no row or key in the
  // store, and publishing still works: it only leaves a mark for the later pass.
  for (const std::string origin : {"", "g9"}) {
    const auto album = album_with({"p" + origin});
    ASSERT_TRUE(core::set_album_live_state(*a.store, album, "own", pubkey, album, 3, "", 0));
    if (!origin.empty()) {
      ASSERT_TRUE(core::set_album_live_origin_group(*a.store, album, origin));
    }
    const auto version = a.ok(&publish_live_album_version, {{"albumId", album}});
    EXPECT_EQ(version["ver"], 4);
    // Read in binary from A's own object folder, as the check is on the exact first bytes of what
    // was published.
    std::ifstream in(a.folder / "media" / "_shared" / version["cid"].get<std::string>(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.starts_with("CRVT3-LIVE1"), !origin.empty()) << origin;
    // The mark is stored under the album's id and its value is the group that is owed the key. A
    // plain publication leaves none.
    EXPECT_EQ(core::get_config(*a.store, "live-reseal-pending:" + album).value(),
              origin.empty() ? std::nullopt : std::optional<std::string>(origin));
    if (origin.empty()) {
      EXPECT_EQ(bytes.find("\"key\""), std::string::npos) << "a plain manifest carries no keys";
    }
  }

  // An empty public key stands for a node whose keys are not ready. The root album has a file and
  // no parent, so it passes the refusals above and reaches this one.
  a.env.state.nostr.own_pubkey->set("");
  EXPECT_EQ(a.call(&publish_live_album_version, {{"albumId", root}}).error(), kNostrNotReady);
  EXPECT_EQ(a.ok(&get_own_nostr_pubkey), "");
  // A refused publication must not use up a version number: the stored one is still 0.
  EXPECT_EQ(core::get_album_live_state(*a.store, root).value()->live_ver, 0);
}

TEST_F(LiveAlbumTest, ACapturedFollowedAlbumBecomesAnOrdinaryOwnAlbum) {
  const auto album = album_with({"k1"});
  // The album is A's own at this point, so it is refused. The same album is then marked as
  // foreign, which shows that the state alone decides.
  const auto own = a.call(&capture_live_album, {{"albumId", album}});
  EXPECT_EQ(own.error(), "Sólo se capturan álbumes que sigues (importados vivos)");
  ASSERT_TRUE(core::set_album_live_state(*a.store, album, "foreign", "pk", "d", 1, "", 0));
  const auto captured = a.ok(&capture_live_album, {{"albumId", album}}).get<std::string>();
  // The length of a UUID written with its hyphens.
  EXPECT_EQ(captured.size(), 36u);
  EXPECT_EQ(a.files_of(captured), std::vector<std::string>{"k1"});
  // The album that was followed has lost its live state, so later versions by its author no longer
  // reach it.
  EXPECT_EQ(core::get_album_live_state(*a.store, album).value(), std::nullopt);
}

TEST_F(LiveAlbumTest, AFollowerProposesAndOnlyTheAuthorAccepts) {
  const auto album = album_with({"a1"});
  encrypted_group(a, "g1");
  encrypted_group(b, "g1");
  const auto card = a.ok(&send_album_to_group, {{"albumId", album}, {"groupId", "g1"}, {"live", true}});
  const auto followed = b.ok(&import_album, {{"albumJson", card["text"]}, {"originGroupId", "g1"}}).get<std::string>();
  // Only B has this file. A must take everything it stores about it from the proposal.
  ASSERT_TRUE(core::add_own_shared_file(*b.store, "mine", "mía.jpg", "image/jpeg", 7));

  // Blank ids are dropped before the selection is judged, so two blanks count as nothing chosen.
  // An unknown id gets another message, because something was chosen but B does not have it.
  EXPECT_EQ(b.call(&propose_album_addition, {{"albumId", followed}, {"cids", {"", ""}}}).error(), "Selección vacía");
  EXPECT_EQ(b.call(&propose_album_addition, {{"albumId", followed}, {"cids", {"nada"}}}).error(),
            "Esos archivos no están en tu baúl");
  EXPECT_EQ(a.call(&propose_album_addition, {{"albumId", album}, {"cids", {"a1"}}}).error(),
            "Sólo se propone a álbumes que sigues (importados vivos)");
  const auto proposal =
      b.ok(&propose_album_addition, {{"albumId", followed}, {"cids", {"mine", "", "mine", "nada"}}, {"groupId", ""}});
  // The empty groupId falls back to the origin group stored at import. Of the four ids given, the
  // blank, the repeated and the unknown one fall away, which leaves one file of 7 bytes.
  EXPECT_EQ(proposal["group_id"], "g1") << "the group the card came from";
  EXPECT_EQ(proposal["media_type"], "application/x-corvetail-album-proposal");
  EXPECT_EQ(proposal["media_width"], 1);
  EXPECT_EQ(proposal["media_size"], 7);
  // Compared as text and not as parsed JSON, so the order of the keys counts too: files before
  // manifest, and cid, filename, mime, size within a file.
  EXPECT_EQ(proposal["text"], R"({"files":[{"cid":"mine","filename":"mía.jpg","mime":"image/jpeg","size":7}],)"
                              R"("manifest":{"d":")" + album + R"(","pubkey":")" + keys_of(1).public_key_hex() + R"("}})");

  // The command's argument names the type "mime_type", whereas the proposal's text calls it
  // "mime". Whoever passes a proposal on to this command has to rename the key.
  const json files = {{{"cid", "mine"}, {"filename", "mía.jpg"}, {"mime_type", "image/jpeg"}, {"size", 7}}};
  const json accept = {{"manifestPubkey", keys_of(1).public_key_hex()}, {"manifestD", album}, {"files", files}};
  // The arguments name key 1 as the author while B runs with key 2, so B is refused although the
  // rest of the request is complete.
  EXPECT_EQ(b.call(&accept_album_proposal, accept).error(), "Sólo el creador del álbum puede aceptar propuestas");
  EXPECT_FALSE(a.call(&accept_album_proposal, {{"manifestPubkey", keys_of(1).public_key_hex()},
                                               {"manifestD", album},
                                               {"files", {{{"cid", "mine"}}}}}))
      << "a file without its four keys is refused";
  // The incomplete request just before left nothing behind: the album goes from one file to
  // exactly two.
  EXPECT_EQ(a.ok(&accept_album_proposal, accept), nullptr);
  EXPECT_EQ(a.files_of(album), (std::vector<std::string>{"a1", "mine"}));
  EXPECT_EQ(core::get_album_live_state(*a.store, album).value()->live_ver, 2) << "accepting publishes a version";
  // Accepting published the new version to the relay, so the follower's next sync already meets
  // it.
  EXPECT_EQ(b.ok(&sync_live_album, {{"albumId", followed}})["pointer"]["ver"], 2);

  // Discarding the same proposal twice succeeds both times and keeps a single entry.
  for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(a.ok(&discard_album_proposal, {{"proposalMsgId", "p1"}}), nullptr);
  EXPECT_EQ(a.ok(&get_discarded_proposals), json::array({"p1"}));
}

TEST_F(LiveAlbumTest, TheResealPassSendsTheCardAgainWithTheKey) {
  const auto pubkey = keys_of(1).public_key_hex();
  const auto album = album_with({"s1"});
  encrypted_group(a, "g1");
  // Puts the album where it was published in plain at version 3 and has since gained an origin
  // group. The publication below then seals version 4 and leaves the mark the pass works from.
  ASSERT_TRUE(core::set_album_live_state(*a.store, album, "own", pubkey, album, 3, "", 0));
  ASSERT_TRUE(core::set_album_live_origin_group(*a.store, album, "g1"));
  ASSERT_EQ(a.ok(&publish_live_album_version, {{"albumId", album}})["ver"], 4);
  ASSERT_EQ(core::get_config(*a.store, "live-reseal-pending:" + album).value(), "g1");
  // A mark without a group has nobody to send to. The pass has to step over it and still handle
  // the others.
  ASSERT_TRUE(core::set_config(*a.store, "live-reseal-pending:no-group", ""));
  // An album emptied since: its sending fails and the mark waits for the next pass.
  const auto emptied = a.ok(&create_shared_album, {{"name", "Vaciado"}})["id"].get<std::string>();
  ASSERT_TRUE(core::set_config(*a.store, "live-reseal-pending:" + emptied, "g1"));

  // The pass finds three marks: one it can send, one with no group and one whose album is empty.
  // Only the first is cleared, so two remain.
  live_reseal_pass(a.env.state);
  EXPECT_EQ(core::get_config(*a.store, "live-reseal-pending:" + album).value(), std::nullopt);
  EXPECT_EQ(core::get_config(*a.store, "live-reseal-pending:no-group").value(), "") << "never sent, never cleared";
  EXPECT_EQ(core::list_config_prefix(*a.store, "live-reseal-pending:").value().size(), 2u) << "a failed one stays";
  const auto messages = core::list_group_album_messages(*a.store, "g1").value();
  // Neither of the marks that stayed may have put a message into the group.
  ASSERT_EQ(messages.size(), 1u);
  const auto content = json::parse(messages[0].text);
  // Sending the card publishes once more, which takes the album from version 4 to 5. The key in
  // the card must be the one stored for this author and album, or the group could not open the
  // manifest.
  EXPECT_EQ(content["manifest"]["ver"], 5);
  EXPECT_EQ(content["manifest"]["key"], core::get_config(*a.store, core::live_manifest_key_setting(pubkey, album)).value());
}

TEST_F(LiveAlbumTest, CardsThatCannotBeImported) {
  // Only the start is compared, since the rest of the message is the parser's own text.
  EXPECT_TRUE(b.call(&import_album, {{"albumJson", "{nope"}}).error().starts_with("JSON inválido: "));
  EXPECT_EQ(b.call(&import_album, {{"albumJson", R"({"name":"x"})"}}).error(), "No files array");
  EXPECT_EQ(b.call(&import_album, {{"albumJson", R"({"files":{}})"}}).error(), "No files array");
  // Content ids become file names, so the id with a separator and the one that is a reserved
  // device name on Windows are skipped, while the good entry is still imported. The numeric name
  // is not an error: the default name takes its place.
  const auto id = b.ok(&import_album, {{"albumJson", R"({"files":[{"cid":"ok1","mime":"image/png","thumb":"aGk="},{"cid":"a/b"},{"cid":"con"}],"name":5})"}})
                      .get<std::string>();
  EXPECT_EQ(b.files_of(id), std::vector<std::string>{"ok1"});
  EXPECT_TRUE(fs::exists(b.folder / "thumbs_hq" / "ok1"));
  const auto albums = b.ok(&get_shared_albums);
  // One album in all, so the three refused cards left no empty album behind.
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums[0]["name"], "Album importado");
}

}  // namespace
}  // namespace corvetail::app::testing
