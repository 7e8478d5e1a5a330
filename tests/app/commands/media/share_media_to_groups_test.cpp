// Resharing media into other groups over a real account: one sealed message per target that
// can take it, the media fields copied and nothing else, the target that cannot seal skipped.
#include "app/commands/media/share_media_to_groups.hpp"

#include "core/records/gossip_envelope.hpp"
#include "core/store/live_outbox_rows.hpp"
#include "core/store/messages_read.hpp"
#include "tests/app/commands/media/media_command_fixture.hpp"

namespace corvetail::app {
namespace {

// Calls share_media_to_groups through the media fixture's JSON helpers, then reads the store
// directly, so both the answer and what was kept are checked. The first test prepares three
// targets that behave differently and follows one call into the answer, the message rows and the
// live outbox. The second covers the lookup of a source message, with the target list left empty
// so that nothing else can decide the outcome.
class ShareMediaTest : public testing::MediaCommandTest {};

TEST_F(ShareMediaTest, EachTargetThatCanSealGetsOneMessageOfTheSameMediaAndTimestamp) {
  const std::string cid(64, 's');
  auto source = media_message("m-src", "g0", cid, "video/mp4");
  // Text and reply are set so that their absence from the answer means something; the thumbnail,
  // manifest and key are the fields that must survive the copy.
  source.text = "look";
  source.reply_to_id = "m-earlier";
  source.thumb_data = {1, 2, 3};
  source.hls_manifest = "#EXTM3U";
  source.media_key = "key";
  store_message(source);
  // The earlier carrier in g3 is what makes that target's answer name m-old as reshare_of_msg_id.
  store_message(media_message("m-old", "g3", cid));
  // g2 is encrypted by others and this node has no key for it: sealing is refused there.
  store_sealed_elsewhere("g2");

  const auto answer = answer_json(share_media_to_groups, {{"mediaCid", cid}, {"targetGroupIds", {"g1", "g2", "g3"}}});
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["group_id"], "g1");
  EXPECT_EQ(answer[1]["group_id"], "g3");
  EXPECT_EQ(answer[0]["timestamp"], answer[1]["timestamp"]);
  EXPECT_FALSE(answer[0].contains("reshare_of_msg_id")) << "g1 never carried it";
  EXPECT_EQ(answer[1]["reshare_of_msg_id"], "m-old");
  // The bytes 1, 2, 3 regroup into the six-bit values 0, 16, 8, 3, which are A, Q, I, D in base64.
  EXPECT_EQ(answer[0]["thumb_data_b64"], "AQID");
  EXPECT_EQ(answer[0]["text"], "");
  EXPECT_FALSE(answer[0].contains("reply_to_id"));
  EXPECT_TRUE(answer[0]["media_on_disk"].get<bool>() && answer[0]["media_available"].get<bool>());

  auto stored = core::get_message(*store, "g1", answer[0]["id"].get<std::string>()).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->media_cid, cid);
  EXPECT_EQ(stored->media_key, "key");
  EXPECT_EQ(stored->hls_manifest, "#EXTM3U");
  EXPECT_TRUE(core::list_group_media_messages(*store, "g2").value().empty()) << "the refused target keeps nothing";
  std::vector<std::string> messages_to;
  // Outbox rows are not all chat messages, so each envelope is decoded and filtered by type before
  // the groups are compared.
  const auto rows = core::list_live_outbox(*store).value();
  for (const auto& row : rows) {
    auto envelope = core::decode_gossip_envelope(row.envelope);
    if (envelope && envelope->envelope_type == core::envelope_type::chat_message) messages_to.push_back(row.group_id);
  }
  EXPECT_EQ(messages_to, (std::vector<std::string>{"g1", "g3"}))
      << "one chat message on its way to each target (besides their first keys' events)";
}

TEST_F(ShareMediaTest, WithoutASourceMessageTheCallFails) {
  // An empty target list does not hide a missing source; with a source stored, the same empty list
  // succeeds with an empty array.
  EXPECT_EQ(call(share_media_to_groups, {{"mediaCid", std::string(64, 'n')}, {"targetGroupIds", nlohmann::json::array()}})
                .error(),
            "Media no encontrada");
  store_message(media_message("m1", "g0", std::string(64, 'k')));
  EXPECT_EQ(*call(share_media_to_groups, {{"mediaCid", std::string(64, 'k')}, {"targetGroupIds", nlohmann::json::array()}}),
            "[]");
}

}  // namespace
}  // namespace corvetail::app
