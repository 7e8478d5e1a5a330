// A new identity and a restored one, both installed for the next start; the recovery phrase
// checked before anything is written, and the running identity never lost.
#include <gtest/gtest.h>

#include <fstream>

#include "app/commands/identity/identity_commands.hpp"
#include "core/identity/device_key.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/store/statement_helpers.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"

namespace corvetail::app::testing {
namespace {

// The tests compare two views of the same account: the files on disk, read back through the
// loader, and the running account held in env. An install changes the first at once and leaves the
// running peer id of the second alone.
class IdentityInstallTest : public CommandTest {
 protected:
  /// The identity the next start loads from a folder.
  p2p::PeerId next_start_identity(const std::filesystem::path& folder) {
    // The loader creates an identity when it finds none, so `created` has to be false. Otherwise a
    // folder that lost its files would still answer with some random peer id.
    auto loaded = core::load_or_create_identity(folder, *protection);
    EXPECT_TRUE(loaded);
    EXPECT_FALSE(loaded->created);
    return core::keypair_peer_id(*loaded);
  }

  // A read that fails gives empty bytes, so a test can compare contents without checking first
  // that the file exists.
  Bytes file(const std::filesystem::path& path) { return core::read_small_file(path, 1 << 20).value_or(Bytes{}); }

  std::string text_file(const std::filesystem::path& path) {
    auto bytes = file(path);
    return std::string(bytes.begin(), bytes.end());
  }

  // The last twelve characters of the base58 text name both the backups (identity.prev-<tail>.key)
  // and the folders below accounts/.
  std::string tail(const p2p::PeerId& peer) {
    auto text = peer.to_base58();
    return text.substr(text.size() - 12);
  }

  // One group row is enough for the store to count as holding account data. A restore of another
  // identity then goes to a folder of its own instead of replacing the files in place.
  void give_store_account_data() {
    auto writer = store->lock_writer();
    ASSERT_TRUE(core::execute_sql(*writer, "INSERT INTO groups (id) VALUES ('g-1')"));
  }
};

// The published BIP-39 phrases, with the peer id each gives computed outside our code
// (tests/data/identity/make_phrase_peer_ids.py).
TEST_F(IdentityInstallTest, RestoreFromEveryPublishedPhraseGivesItsKnownPeerId) {
  std::ifstream vectors(support::test_data_dir() + "/identity/phrase_peer_ids.json");
  ASSERT_TRUE(vectors) << "tests/data/identity/phrase_peer_ids.json is missing";
  const auto cases = nlohmann::json::parse(vectors);
  // The loop below would pass on an empty list, so the number of cases is fixed first.
  ASSERT_EQ(cases.size(), 24u);
  // An empty phrase makes a new random identity, which matches none of the cases, so the first
  // restore already has to change something.
  start_account("");
  // Each restore replaces the one before it in the same folder, since the store stays empty. The
  // result is checked in three places: the answer, the identity the folder loads, and the phrase
  // held in memory.
  for (const auto& c : cases) {
    const std::string phrase = c["phrase"];
    EXPECT_EQ(answer_json(&restore_from_seed_phrase, {{"phrase", phrase}}), c["peer_id"]) << phrase;
    EXPECT_EQ(next_start_identity(account_folder).to_base58(), c["peer_id"]) << phrase;
    EXPECT_EQ(answer_json(&get_seed_phrase), phrase);
  }
}

TEST_F(IdentityInstallTest, TypedCapitalsAndBlanksRestoreTheSameIdentity) {
  start_account("");
  // Capitals, outer blanks, a doubled blank and a tab are all in this text of twelve words. The
  // phrase kept afterwards is the plain form, lower case with single blanks, not the text as
  // typed.
  const auto answer = answer_json(&restore_from_seed_phrase,
                                  {{"phrase", "  ABANDON abandon  abandon abandon abandon abandon abandon abandon "
                                              "abandon\tabandon abandon About "}});
  EXPECT_EQ(answer, "12D3KooWP7CwQswqLKZbwvYd9wrEynnL9F2aKVP1X9huNASBTuqj");
  EXPECT_EQ(answer_json(&get_seed_phrase), kAbandonPhrase);
}

TEST_F(IdentityInstallTest, ABadPhraseIsRefusedAndTheRunningIdentityStays) {
  // The account starts from a phrase that is not among the cases, so any write by a refused
  // restore would show up in the files or in the peer id.
  start_account(kLegalPhrase);
  const Bytes key_before = file(account_folder / "identity.key");
  const Bytes phrase_before = file(account_folder / "identity.mnemonic");
  struct Case {
    std::string phrase;
    std::string failure_begins;
  };
  // The word count is judged before the words: 0 and 11 words fail with the count, while the two
  // texts of twelve words get as far as the word list and the checksum.
  const Case cases[] = {
      {"", "Seed phrase must be 12, 15, 18, or 24 words (got 0)"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       "Seed phrase must be 12, 15, 18, or 24 words (got 11)"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abaut",
       "Invalid mnemonic: "},  // a word outside the list
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon",
       "Invalid mnemonic: "},  // the checksum does not match
  };
  for (const auto& c : cases) {
    auto answer = call(&restore_from_seed_phrase, {{"phrase", c.phrase}});
    ASSERT_FALSE(answer) << c.phrase;
    // Only the start of the text is compared, which leaves the detail after "Invalid mnemonic: "
    // free to change.
    EXPECT_TRUE(answer.error().starts_with(c.failure_begins)) << answer.error();
  }
  EXPECT_EQ(file(account_folder / "identity.key"), key_before);
  EXPECT_EQ(file(account_folder / "identity.mnemonic"), phrase_before);
  EXPECT_EQ(answer_json(&get_seed_phrase), kLegalPhrase);
  // A refused phrase must not begin a restore either, or the status would report one that never
  // happened.
  EXPECT_FALSE(setting("restore:started_at"));
  EXPECT_EQ(next_start_identity(account_folder), own_peer);
}

TEST_F(IdentityInstallTest, AWriteThatFailsHalfWayLeavesTheOldIdentityLoadable) {
  start_account(kLegalPhrase);
  // The phrase file's temporary name is taken by a folder: nothing is written.
  std::filesystem::create_directories(account_folder / "identity.mnemonic.tmp" / "blocked");
  // The phrase file is written before the key file, so a failure here comes before either has
  // changed and both still belong to the old identity.
  auto answer = call(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to save identity mnemonic");
  EXPECT_EQ(answer_json(&get_seed_phrase), kLegalPhrase);
  // The obstacle is removed before the folder is loaded, so the load sees the old files alone.
  std::filesystem::remove_all(account_folder / "identity.mnemonic.tmp");
  EXPECT_EQ(next_start_identity(account_folder), own_peer);
}

TEST_F(IdentityInstallTest, AKeyWriteThatFailsAfterThePhraseLeavesTheNewIdentityLoadable) {
  start_account(kLegalPhrase);
  // The key file's temporary name is taken by a folder: the phrase is written, the key not.
  std::filesystem::create_directories(account_folder / "identity.key.tmp" / "blocked");
  // The folder now holds the new phrase beside the old key. The next start follows the phrase, so
  // this half-done state loads as the new identity and not as a mix of both.
  auto answer = call(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Failed to save identity key");
  // The phrase in memory is replaced only once the whole install has succeeded, so after a failure
  // the user is still shown the phrase of the running identity.
  EXPECT_EQ(answer_json(&get_seed_phrase), kLegalPhrase);
  EXPECT_EQ(next_start_identity(account_folder).to_base58(), "12D3KooWP7CwQswqLKZbwvYd9wrEynnL9F2aKVP1X9huNASBTuqj");
}

TEST_F(IdentityInstallTest, AFolderSwitchThatFailsKeepsTheRunningPhrase) {
  start_account(kLegalPhrase);
  // Account data sends the restore to a separate folder, the only path here that has to rewrite
  // active_account. The folder in the way of its temporary name makes that step fail.
  give_store_account_data();
  const auto active_before = text_file(data_root / "active_account");
  std::filesystem::create_directories(data_root / "active_account.tmp" / "blocked");
  auto answer = call(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer_json(&get_seed_phrase), kLegalPhrase);
  // The pointer keeps its old content, so the next start opens the account that is running now.
  EXPECT_EQ(text_file(data_root / "active_account"), active_before);
}

TEST_F(IdentityInstallTest, RestoringTheRunningPhraseKeepsEverythingAndStartsARestore) {
  start_account(kAbandonPhrase);
  // The device key and the seen root are put in place beforehand: the key must survive, and the
  // root must be carried over to restore:root_seen as "41".
  ASSERT_TRUE(core::load_or_create_device_key(account_folder, *protection));
  ASSERT_TRUE(core::set_config(*store, "acct:root_seen", "41"));
  EXPECT_EQ(answer_json(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}}), own_peer.to_base58());
  EXPECT_TRUE(std::filesystem::exists(account_folder / "profile.bin"));
  EXPECT_TRUE(std::filesystem::exists(account_folder / "device.key"));
  // The identity does not change, so nothing is replaced and no backup is made.
  EXPECT_FALSE(std::filesystem::exists(account_folder / ("identity.prev-" + tail(own_peer) + ".key")));
  EXPECT_EQ(setting("restore:account"), hex_encode(own_peer.to_bytes()));
  EXPECT_EQ(setting("restore:root_seen"), "41");
  EXPECT_TRUE(setting("restore:started_at"));
  EXPECT_EQ(setting("identity:seed_acknowledged"), "true");
  EXPECT_EQ(answer_json(&get_restore_status)["restoring"], true);
}

TEST_F(IdentityInstallTest, AnotherIdentityOnAnEmptyStoreReplacesTheOldOneInPlaceWithBackups) {
  start_account(kLegalPhrase);
  const Bytes old_key = file(account_folder / "identity.key");
  const Bytes old_phrase = file(account_folder / "identity.mnemonic");
  // A device key is made under the old identity so that the new one can be told from it. The file
  // exists before and after the restore, and only its bytes show that it was replaced.
  ASSERT_TRUE(core::load_or_create_device_key(account_folder, *protection));
  const Bytes old_device = file(account_folder / "device.key");

  const auto answer = answer_json(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}});
  const auto restored = *p2p::PeerId::from_str(answer.get<std::string>());
  EXPECT_EQ(next_start_identity(account_folder), restored);
  // The backups carry the tail of the old peer id, not of the restored one, and hold the same
  // bytes the files had before.
  EXPECT_EQ(file(account_folder / ("identity.prev-" + tail(own_peer) + ".key")), old_key);
  EXPECT_EQ(file(account_folder / ("identity.prev-" + tail(own_peer) + ".mnemonic")), old_phrase);
  EXPECT_FALSE(std::filesystem::exists(account_folder / "profile.bin"));
  EXPECT_TRUE(std::filesystem::exists(account_folder / "device.key"));  // made again at once
  EXPECT_NE(file(account_folder / "device.key"), old_device);
  EXPECT_EQ(answer_json(&get_seed_phrase), kAbandonPhrase);
  // The running node is unchanged until the next start.
  EXPECT_EQ(env.state.account->running()->peer_id, own_peer);
}

TEST_F(IdentityInstallTest, ASecondBackupOfTheSameIdentityKeepsTheFirst) {
  start_account(kLegalPhrase);
  const auto backup = account_folder / ("identity.prev-" + tail(own_peer) + ".key");
  // The planted content differs from the real key, so an overwrite would be seen. An existing
  // backup is kept and the restore still succeeds.
  ASSERT_TRUE(core::write_file_atomically(backup, as_bytes("first")));
  ASSERT_TRUE(call(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}}));
  EXPECT_EQ(text_file(backup), "first");
}

TEST_F(IdentityInstallTest, AFreshIdentityIsNewEachTimeAndStartsUnconfirmed) {
  start_account(kLegalPhrase);
  // The confirmation is set first, so the "false" expected at the end proves that it was reset and
  // not merely absent.
  ASSERT_TRUE(core::set_config(*store, "identity:seed_acknowledged", "true"));
  const auto first = answer_json(&generate_fresh_identity).get<std::string>();
  // The command answers the phrase installed last, so the first one must be read before the second
  // identity is made.
  const auto first_phrase = answer_json(&get_seed_phrase).get<std::string>();
  const auto second = answer_json(&generate_fresh_identity).get<std::string>();
  const auto second_phrase = answer_json(&get_seed_phrase).get<std::string>();
  EXPECT_NE(first, second);
  EXPECT_NE(first_phrase, second_phrase);
  EXPECT_NE(first, own_peer.to_base58());
  EXPECT_EQ(next_start_identity(account_folder).to_base58(), second);
  // The phrase shown and the id answered have to belong together, or the user would write down
  // words that lead to another account.
  EXPECT_EQ(core::peer_id_from_mnemonic(second_phrase)->to_base58(), second);
  EXPECT_EQ(setting("identity:seed_acknowledged"), "false");
  // This mark holds the hex of the peer id's bytes, not its base58 text, and names the second
  // identity because each run replaces it.
  EXPECT_EQ(setting("restore:created_here"), hex_encode(p2p::PeerId::from_str(second)->to_bytes()));
  EXPECT_FALSE(std::filesystem::exists(account_folder / "_new_tmp"));
  EXPECT_EQ(answer_json(&get_identity_status)["seed_acknowledged"], false);
}

TEST_F(IdentityInstallTest, ALeftOverTemporaryIdentityIsTheOneInstalled) {
  start_account(kLegalPhrase);
  // A new identity is prepared in _new_tmp before it is installed. One already lying there is
  // loaded instead of being made anew, so the answer is the peer id of the planted phrase.
  ASSERT_TRUE(core::restore_identity_from_mnemonic(account_folder / "_new_tmp", kAbandonPhrase, *protection));
  EXPECT_EQ(answer_json(&generate_fresh_identity), "12D3KooWP7CwQswqLKZbwvYd9wrEynnL9F2aKVP1X9huNASBTuqj");
  EXPECT_FALSE(std::filesystem::exists(account_folder / "_new_tmp"));
}

TEST_F(IdentityInstallTest, AnotherAccountBesideOwnDataGetsItsOwnFolderForTheNextStart) {
  start_account(kLegalPhrase);
  give_store_account_data();
  const Bytes open_key = file(account_folder / "identity.key");
  std::ofstream(account_folder / "bootstrap_nodes.txt") << "/ip4/127.0.0.1/tcp/4001\n";
  // A folder of that name that belongs to someone else is passed over.
  const std::string restored_text = "12D3KooWP7CwQswqLKZbwvYd9wrEynnL9F2aKVP1X9huNASBTuqj";
  // This is the name the restore would choose first. With another identity inside, the folder must
  // not be overwritten, and the next name tried is the same one ending in -2.
  const auto taken = data_root / "accounts" / restored_text.substr(restored_text.size() - 12);
  ASSERT_TRUE(core::restore_identity_from_mnemonic(taken, kLegalPhrase, *protection));

  EXPECT_EQ(answer_json(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}}), restored_text);
  const auto folder = taken.string() + "-2";
  EXPECT_EQ(next_start_identity(folder).to_base58(), restored_text);
  // The pointer is a path relative to the data root, with a forward slash and no line break after
  // it.
  EXPECT_EQ(text_file(data_root / "active_account"), "accounts/" + taken.filename().string() + "-2");
  EXPECT_EQ(text_file(std::filesystem::path(folder) / "bootstrap_nodes.txt"), "/ip4/127.0.0.1/tcp/4001\n");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "device.key"));
  // The open account is untouched.
  EXPECT_EQ(file(account_folder / "identity.key"), open_key);
  EXPECT_FALSE(setting("restore:account"));
  // The marks of the restore belong to the account that starts next, so they are written to the
  // store in its own folder. The open store, which setting() reads, gets none.
  auto other_store = core::open_store(std::filesystem::path(folder) / "db");
  ASSERT_TRUE(other_store);
  EXPECT_EQ(core::get_config(**other_store, "identity:seed_acknowledged").value(), "true");
  EXPECT_EQ(core::get_config(**other_store, "restore:account").value(),
            hex_encode(p2p::PeerId::from_str(restored_text)->to_bytes()));
  EXPECT_EQ(answer_json(&get_seed_phrase), kAbandonPhrase);

  // Restoring it again finds its folder and keeps it.
  EXPECT_EQ(answer_json(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}}), restored_text);
  // The folders are searched for the identity before a name is chosen. Without that search, both
  // earlier names would be taken and a third folder would appear.
  EXPECT_FALSE(std::filesystem::exists(taken.string() + "-3"));
}

TEST_F(IdentityInstallTest, AFolderWaitingForItsIdentityIsFilledAndLosesItsMarker) {
  start_account(kLegalPhrase);
  give_store_account_data();
  const std::string restored_text = "12D3KooWP7CwQswqLKZbwvYd9wrEynnL9F2aKVP1X9huNASBTuqj";
  const auto waiting = data_root / "accounts" / "waiting";
  std::filesystem::create_directories(waiting);
  // The folder is recognised by the id in this file, not by its name, which has nothing to do with
  // the peer. The blank and the line break around the id must not prevent the match.
  std::ofstream(waiting / "account_id") << " " << restored_text << "\n";
  EXPECT_EQ(answer_json(&restore_from_seed_phrase, {{"phrase", kAbandonPhrase}}), restored_text);
  EXPECT_EQ(next_start_identity(waiting).to_base58(), restored_text);
  // Once the folder holds the identity itself, the marker has done its work and is removed.
  EXPECT_FALSE(std::filesystem::exists(waiting / "account_id"));
  EXPECT_EQ(text_file(data_root / "active_account"), "accounts/waiting");
}

}  // namespace
}  // namespace corvetail::app::testing
