// Media the node knows from messages brought into the vault, over a real account: which message
// names the row, the kept thumbnail, the counts of a whole group, the own media scan, and the
// announcements made (never for a private chat's media), and the claim of a file another
// account had marked.
#include "app/commands/vault/vault_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/state/open_account.hpp"

#include "core/store/account_foreign.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/vault_files.hpp"
#include "core/util/standard_base64.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

class VaultIntakeCommandsTest : public testing::NetworkedMediaCommandTest {
 protected:
  // The size follows from the timestamp, so a row shows which message it came from: timestamp 200
  // gives 1200 and 100 gives 1100. Without a sender, the message keeps the one set by
  // media_message, which is the user.
  core::ChatMessage message(const std::string& id, const std::string& group, const std::string& cid,
                            std::int64_t timestamp, const std::string& filename, Bytes sender = {}) {
    auto made = media_message(id, group, cid);
    made.timestamp = timestamp;
    made.media_filename = filename;
    made.media_size = 1000 + timestamp;
    if (!sender.empty()) made.sender_peer_id = std::move(sender);
    return made;
  }
  std::optional<core::SharedFileRow> vault_row(const std::string& cid) { return core::get_shared_file(*store, cid).value(); }
  // The assertion leaves only this helper when it fails; the test that called it goes on.
  void private_chat(const std::string& id) {
    core::DirectChatRow chat;
    chat.chat_id = id;
    chat.peer = p2p::PeerId::random().to_bytes();
    ASSERT_TRUE(core::insert_direct_chat(*store, chat));
  }

  const std::string cid = std::string(64, 'a');
  const p2p::PeerId stranger = p2p::PeerId::random();
};

TEST_F(VaultIntakeCommandsTest, SavingOneObjectTakesItsNewestMessageAndAnnouncesIt) {
  auto older = message("m1", "g1", cid, 100, "vieja.jpg", stranger.to_bytes());
  // The same object is carried by two messages in different groups. Name, size, group and
  // thumbnail must all come from m2, the later one, and not be mixed with those of m1.
  auto newer = message("m2", "g2", cid, 200, "nueva.jpg", stranger.to_bytes());
  newer.thumb_data = to_bytes("miniatura");
  newer.thumb_cid = std::string(64, 't');
  store_message(older);
  store_message(newer);
  const auto info = answer_json(save_to_shared, {{"cid", cid}});
  EXPECT_EQ(info["cid"], cid);
  EXPECT_EQ(info["filename"], "nueva.jpg");
  EXPECT_EQ(info["mime_type"], "image/jpeg");
  EXPECT_EQ(info["size"], 1200);
  EXPECT_EQ(info["group_id"], "g2");
  EXPECT_EQ(info["is_own"], false);
  EXPECT_EQ(info["sender_peer_id"], stranger.to_base58());
  EXPECT_EQ(info["thumb_cid"], std::string(64, 't'));
  EXPECT_EQ(info["thumb_data_b64"], core::standard_base64(to_bytes("miniatura")));
  EXPECT_EQ(info["album_ids"], nlohmann::json::array());
  EXPECT_EQ(info["media_on_disk"], false);
  const auto row = vault_row(cid);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->origin_group_id, "g2");
  EXPECT_FALSE(row->is_own_media);
  // The thumbnail is filed under the object's own cid, not under thumb_cid, and only the object is
  // announced.
  EXPECT_EQ(read(account_folder / "thumbs_hq" / cid), "miniatura");
  EXPECT_EQ(announced(), std::vector<std::string>{cid});
}

TEST_F(VaultIntakeCommandsTest, OwnMediaAndAPrivateChatsMedia) {
  // The direct chat row has to exist before the save, as it is what tells this chat apart from a
  // group; the same kind of message in a group would be announced.
  private_chat("chat");
  store_message(message("m1", "chat", cid, 100, "mia.jpg"));  // sent by the user
  const auto info = answer_json(save_to_shared, {{"cid", cid}});
  EXPECT_EQ(info["is_own"], true);
  // For own media the sender is left out of the answer altogether, and so is a thumbnail the
  // message never had; neither is sent as an empty value.
  EXPECT_FALSE(info.contains("sender_peer_id"));
  EXPECT_FALSE(info.contains("thumb_data_b64"));
  ASSERT_TRUE(vault_row(cid));
  EXPECT_TRUE(vault_row(cid)->is_own_media);
  EXPECT_FALSE(std::filesystem::exists(account_folder / "thumbs_hq" / cid));
  EXPECT_TRUE(announced().empty()) << "a private chat's media is never announced";
}

TEST_F(VaultIntakeCommandsTest, SavingOneObjectRefusesIdsThatNameNoFileAndObjectsNoMessageCarries) {
  store_message(message("m1", "g1", cid, 100, "foto.jpg"));
  // The cid becomes a file name under the account folder, as with thumbs_hq, so separators, dots,
  // an empty id and CON, a device name reserved on Windows, are turned away before any message is
  // looked up.
  for (const auto& id : {std::string("a/b"), std::string("a.b"), std::string("CON"), std::string()}) {
    EXPECT_EQ(call(save_to_shared, {{"cid", id}}), command_failure("El archivo no tiene un identificador válido")) << id;
  }
  // This id is well formed, so the refusal comes from the search through the messages and has a
  // different text.
  EXPECT_EQ(call(save_to_shared, {{"cid", std::string(64, 'b')}}),
            command_failure("No se encontró el archivo en ningún mensaje"));
  EXPECT_FALSE(call(save_to_shared));
  EXPECT_FALSE(vault_row(std::string(64, 'b')));
  EXPECT_TRUE(announced().empty());
}

TEST_F(VaultIntakeCommandsTest, SavingAGroupKeepsEachObjectsOldestMessageAndCountsWhatWasThere) {
  // A group without media is a success with zero counts, not a failure.
  EXPECT_EQ(*call(save_group_media_to_vault, {{"groupId", "g1"}}), R"({"saved":0,"already":0})");
  auto first = message("m1", "g1", cid, 100, "primera.jpg", stranger.to_bytes());
  first.thumb_data = to_bytes("pulgar");
  store_message(first);
  // A second message for the same object, 100 later. It adds to neither count, and its name and
  // size must not replace those of m1. This is the reverse of saving one object, where the newest
  // message wins.
  store_message(message("m2", "g1", cid, 200, "segunda.jpg", stranger.to_bytes()));
  const std::string unnamed(64, 'b');
  const std::string kept_before(64, 'c');
  store_message(message("m3", "g1", unnamed, 150, "", stranger.to_bytes()));
  store_message(message("m4", "g1", kept_before, 160, "antes.jpg", stranger.to_bytes()));
  store_message(message("m5", "g2", std::string(64, 'd'), 170, "otro.jpg", stranger.to_bytes()));
  core::ChatMessage text;
  text.id = "m6";
  text.group_id = "g1";
  text.timestamp = 180;
  text.text = "hola";
  store_message(text);
  // This object is already in the vault before the command runs, so it is the one counted under
  // "already".
  ASSERT_TRUE(core::add_shared_file(*store, kept_before, "antes.jpg", "image/jpeg", 1, "", true));

  // The group carries three distinct objects in four media messages. The first and the unnamed one
  // are new, the third was kept before, and the plain text message counts for nothing.
  EXPECT_EQ(*call(save_group_media_to_vault, {{"groupId", "g1"}}), R"({"saved":2,"already":1})");
  const auto row = vault_row(cid);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->filename, "primera.jpg");
  EXPECT_EQ(row->size, 1100);
  EXPECT_EQ(row->origin_group_id, "g1");
  EXPECT_FALSE(row->is_own_media);
  EXPECT_EQ(read(account_folder / "thumbs_hq" / cid), "pulgar");
  ASSERT_TRUE(vault_row(unnamed));
  EXPECT_EQ(vault_row(unnamed)->filename, unnamed) << "a message without a file name";
  EXPECT_FALSE(vault_row(std::string(64, 'd'))) << "another group's media stays out";
  // The second run finds all three in place, so repeating the command is harmless and the counts
  // still add up to three.
  EXPECT_EQ(*call(save_group_media_to_vault, {{"groupId", "g1"}}), R"({"saved":0,"already":3})");
  EXPECT_FALSE(call(save_group_media_to_vault, {{"groupId", 1}}));
  EXPECT_TRUE(announced().empty()) << "a group's media is saved, not announced";
}

TEST_F(VaultIntakeCommandsTest, TheOwnMediaScanTakesOnlyWhatThisNodeSealedOnce) {
  // Messages that name the user as their sender, received: from another device of the account,
  // or from a stranger claiming the user as sender for a piece sealed elsewhere.
  const std::string sealed_here(64, 'a');
  const std::string claimed(64, 'b');
  const std::string document(64, 'c');
  // A failed assertion returns from the lambda alone; the test goes on with that message missing.
  const auto received = [&](const core::ChatMessage& m, core::InsertOrigin origin) {
    ASSERT_TRUE(core::insert_message_atomic(*store, m, origin));
  };
  received(message("m1", "g1", sealed_here, 100, "mia.jpg"), core::InsertOrigin::OwnAccount);
  received(message("m2", "g1", claimed, 110, "ajena.jpg"), core::InsertOrigin::OtherPeer);
  auto pdf = message("m3", "g1", document, 120, "carta.pdf");
  pdf.media_type = "application/pdf";
  received(pdf, core::InsertOrigin::OwnAccount);
  ASSERT_FALSE(vault_row(sealed_here)) << "a received message enters the vault only by the scan";
  // All three objects get a key, so holding a key cannot be enough to enter the vault. The claimed
  // one has an empty digest and came from another peer; the document has a digest and came from
  // the own account, but its type is application/pdf.
  ASSERT_TRUE(core::upsert_media_key(*store, sealed_here, "key-a", "digest-a", 1));
  ASSERT_TRUE(core::upsert_media_key(*store, claimed, "key-b", "", 1));
  ASSERT_TRUE(core::upsert_media_key(*store, document, "key-c", "digest-c", 1));
  // The answer is the number of rows added, here the one for sealed_here. The second scan answers
  // 0 because that row is already present.
  EXPECT_EQ(*call(sync_own_media_to_vault), "1");
  ASSERT_TRUE(vault_row(sealed_here));
  EXPECT_TRUE(vault_row(sealed_here)->is_own_media);
  EXPECT_EQ(vault_row(sealed_here)->origin_group_id, "g1");
  EXPECT_FALSE(vault_row(claimed));
  EXPECT_FALSE(vault_row(document));
  EXPECT_EQ(*call(sync_own_media_to_vault), "0");
}

// A file kept while its key is marked as another account's follows this account; a claim that
// cannot go through is said, and the file is kept all the same.
TEST_F(VaultIntakeCommandsTest, SavingClaimsTheFileForThisAccountAndSaysWhenItCannot) {
  store_message(message("m1", "g1", cid, 100, "foto.jpg", stranger.to_bytes()));
  struct Case {
    const char* name;
    CommandBody command;
    nlohmann::json args;
  };
  const Case cases[] = {{"one object", save_to_shared, {{"cid", cid}}},
                        {"a whole group", save_group_media_to_vault, {{"groupId", "g1"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both tables are emptied so that the second case does not inherit the first one's row. The
    // trigger is created last, since it would abort the cleanup's own delete as well. It makes
    // each attempt to remove the foreign mark fail, which stands in for a full disk.
    ASSERT_TRUE(store->lock_writer()->exec("DELETE FROM shared_files; DELETE FROM acct_foreign;"
                                           "INSERT INTO acct_foreign (key, account) VALUES ('vault/file/" + cid +
                                           "', 'ab12');"
                                           "CREATE TEMP TRIGGER stuck BEFORE DELETE ON acct_foreign "
                                           "BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
    p2p::testing::LogCapture log;
    // The command still succeeds and the row is written: a claim that fails does not undo the
    // save. Each failed attempt logs one line, so the number of lines equals the number of
    // attempts.
    ASSERT_TRUE(call(c.command, c.args));
    EXPECT_TRUE(vault_row(cid));
    EXPECT_EQ(log.lines_with("[ACCT] no se pudo quitar la marca de otra cuenta: ").size(),
              static_cast<std::size_t>(core::kForeignClaimAttempts));
    // With the trigger gone, the same command is repeated on a file the vault already holds. The
    // claim therefore has to be tried for files already present too, not only when a row is first
    // added.
    ASSERT_TRUE(store->lock_writer()->exec("DROP TRIGGER temp.stuck"));
    ASSERT_TRUE(call(c.command, c.args));
    // The outer dereference unwraps the query's result; what is tested is whether a mark for this
    // key remains.
    EXPECT_FALSE(*core::get_foreign_account(*store, "vault/file/" + cid)) << "the next gesture claims it";
  }
}

TEST_F(VaultIntakeCommandsTest, EveryIntakeWaitsForTheAccount) {
  // A fresh state in which no account has been opened, unlike the fixture's own.
  CommandEnv starting{AppState(swarm_tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
  // The arguments satisfy all three commands, so the refusal can only come from the account not
  // being ready.
  const nlohmann::json args{{"cid", cid}, {"groupId", "g1"}};
  for (const auto body : {&save_to_shared, &save_group_media_to_vault, &sync_own_media_to_vault}) {
    EXPECT_EQ(testing::drive(body(starting, CommandArgs("test", std::make_shared<const nlohmann::json>(args)))),
              command_failure(kAccountNotReady));
  }
}

}  // namespace
}  // namespace corvetail::app
