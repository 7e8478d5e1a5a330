// A proposal to a live album's author sent straight from its address, over a real account: the
// message stored, sealed and on its way to the group's topic, its files announced, and what is
// refused before anything is stored.
#include "app/commands/vault/vault_commands.hpp"
#include "core/identity/topics.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_read.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;

class AlbumProposalCommandsTest : public testing::NetworkedMediaCommandTest {
 protected:
  // Builds the complete, valid arguments; the refusal tests start from these and spoil one part at
  // a time.
  json proposal(const std::string& group, const json& files) {
    return {{"groupId", group}, {"manifestPubkey", kPubkey}, {"manifestD", "album-d"}, {"files", files}};
  }
  /// The topics of the chat messages on their way out.
  std::vector<std::string> chat_messages_offered() {
    std::vector<std::string> topics;
    const auto rows = core::list_live_outbox(*store).value();
    for (const auto& row : rows) {
      // The outbox can hold other kinds of envelope too, so those that do not decode or are not
      // chat messages are skipped. The topic is derived from the row's group, not read from the
      // envelope.
      auto envelope = core::decode_gossip_envelope(row.envelope);
      if (envelope && envelope->envelope_type == core::envelope_type::chat_message) {
        topics.push_back(core::group_topic(row.group_id));
      }
    }
    return topics;
  }
  std::size_t messages_in(const std::string& group) {
    // The count stops at 1000 messages, far above what these tests store.
    return core::list_recent_messages(*store, group, 1000).value().size();
  }

  const std::string kPubkey = std::string(64, 'f');
  // The "extra" key and the "mime_type" spelling are deliberate input: the expected text below has
  // no "extra" and renames the type, which shows that each file is rebuilt from known fields and
  // not copied through.
  const json files = json::array({{{"cid", std::string(64, 'a')}, {"filename", "uno.jpg"}, {"mime_type", "image/jpeg"},
                                   {"size", 10}, {"extra", true}},
                                  {{"cid", std::string(64, 'b')}, {"filename", "dos.mp4"}, {"mime_type", "video/mp4"},
                                   {"size", 20}}});
};

TEST_F(AlbumProposalCommandsTest, TheProposalGoesToTheGroupAndItsFilesAreAnnounced) {
  const auto info = answer_json(send_album_proposal, proposal("g1", files));
  // The text is compared byte for byte, so a change in key order, spacing or field names fails
  // here even if the JSON would still mean the same.
  const std::string text = R"({"files":[{"cid":")" + std::string(64, 'a') +
                           R"(","filename":"uno.jpg","mime":"image/jpeg","size":10},{"cid":")" + std::string(64, 'b') +
                           R"(","filename":"dos.mp4","mime":"video/mp4","size":20}],"manifest":{"d":"album-d","pubkey":")" +
                           kPubkey + R"("}})";
  EXPECT_EQ(info["group_id"], "g1");
  EXPECT_EQ(info["text"], text) << "compact, keys in byte order, \"mime\" for the type";
  EXPECT_EQ(info["media_type"], "application/x-corvetail-album-proposal");
  // The proposal reuses the media fields of a message: the size is the sum of its files, 10 + 20 =
  // 30, and the width carries the number of files, 2.
  EXPECT_EQ(info["media_size"], 30);
  EXPECT_EQ(info["media_width"], 2);
  EXPECT_EQ(info["is_own"], true);
  EXPECT_EQ(info["sender_peer_id"], own_peer.to_base58());
  EXPECT_EQ(info["id"].get<std::string>().size(), 36u);
  const auto stored = core::get_message(*store, "g1", info["id"].get<std::string>()).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->text, text);
  EXPECT_EQ(chat_messages_offered(), std::vector<std::string>{core::group_topic("g1")});
  // The announcements follow the order of the files in the proposal.
  EXPECT_EQ(announced(), (std::vector<std::string>{std::string(64, 'a'), std::string(64, 'b')}));
}

TEST_F(AlbumProposalCommandsTest, RefusedBeforeAnythingIsStoredOrSent) {
  // g2 is sealed by others and this node has no key for it.
  store_sealed_elsewhere("g2");
  // An empty list is well formed and has its own message, unlike the malformed ones below.
  EXPECT_EQ(call(send_album_proposal, proposal("g1", json::array())), command_failure("Selección vacía"));
  auto without_size = files;
  // Here the second file is the bad one and the first is valid, so a single bad file must refuse
  // the whole proposal.
  without_size[1].erase("size");
  auto named_by_number = files;
  named_by_number[0]["filename"] = 3;
  for (const auto& refused : {without_size, named_by_number, json("uno.jpg")}) {
    EXPECT_EQ(call(send_album_proposal, proposal("g1", refused)), command_failure("Argumento inválido: files"))
        << refused;
  }
  auto no_address = proposal("g1", files);
  no_address.erase("manifestD");
  EXPECT_FALSE(call(send_album_proposal, no_address));
  EXPECT_EQ(messages_in("g1"), 0u);
  const auto refused_seal = call(send_album_proposal, proposal("g2", files));
  EXPECT_FALSE(refused_seal);
  // The one message is the one sealed by others, put there at the start; a count of 2 would mean
  // the proposal was stored before sealing failed and then left behind.
  EXPECT_EQ(messages_in("g2"), 1u) << "the proposal that could not be sealed is not kept";
  EXPECT_TRUE(chat_messages_offered().empty());
  EXPECT_TRUE(announced().empty());
}

}  // namespace
}  // namespace corvetail::app
