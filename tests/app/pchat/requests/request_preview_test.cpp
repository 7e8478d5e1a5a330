// The preview of a pending chat request, between two services over real stores: the preview a
// message gives (a 20 KB thumbnail brought under 6,144 bytes by ffmpeg's picture through the
// size ladder), the mark that lets one re-send start per chat and holds across a restart, the
// re-sent request with its later time, and how the other side files it.
#include "app/pchat/requests/request_preview.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/pchat/requests/inbox_item_apply.hpp"
#include "app/pchat/requests/request_send.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_outbox.hpp"
#include "core/store/pchat_requests.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/core/media/ffmpeg_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

// As hex this is sixteen bytes of 0xee, the same value that `SetUp` fills into `group_id_bytes`;
// the two forms must stay in step.
const std::string kViaGroup(32, 'e');

// Polls once and takes the result, so it suits only tasks that finish without waiting on a timer
// or a node.
template <class T>
T run_now(p2p::Task<T> task) {
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = task.poll(cx);
  EXPECT_TRUE(polled.is_ready());
  return polled.take();
}

/// A JPEG of about 20 KB, made by ffmpeg.
Bytes large_thumbnail(const std::filesystem::path& folder) {
  const auto path = folder / "thumb.jpg";
  // The test picture at quality 2 comes out well above the 6,144-byte preview limit, so the
  // preview has to shrink it. `-y` lets ffmpeg overwrite an earlier file instead of asking.
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=400x400 -frames:v 1 -q:v 2 " + path.string();
  EXPECT_TRUE(core::testing::run_quietly(command)) << "ffmpeg is missing: install Debian's ffmpeg (scripts/install-deps)";
  return core::testing::read_file(path);
}

/// One side of the chat: its service, and the group both sides share.
struct Side : testing::ServiceFixture {
  // Both sides store the same group and key. Sixty-four '7' digits are 32 bytes of 0x77, the
  // `group_key` that `SetUp` puts in the request, so the membership proof made by Ana can be
  // checked by Beto.
  Side() {
    core::Group group;
    group.id = kViaGroup;
    group.name = "Familia";
    EXPECT_TRUE(core::upsert_group(*store, group));
    EXPECT_TRUE(core::upsert_group_key(*store, kViaGroup, std::string(64, '7'), 1));
  }
  Bytes peer() const { return env->host_own_peer_id(); }
  // Built from the keys that `file` later opens items with, so what Ana seals for this record can
  // be opened by Beto. The address is stored as base64url text in the keys but goes as raw bytes
  // in the record.
  core::DeliveryRecordV1 delivery() {
    const auto keys = service->current_inbox_keys();
    core::DeliveryRecordV1 record;
    record.peer = peer();
    record.inbox_addr = base64url_decode(keys->inbox.address).value();
    const ByteView kem = keys->kem.public_key();
    record.kem_pk = Bytes(kem.begin(), kem.end());
    record.suite = 1;
    return record;
  }
  /// Files an item as the inbox poll would.
  InboxItemOutcome file(const Bytes& blob, const std::string& item_id) {
    const auto keys = service->current_inbox_keys();
    return apply_inbox_item(*service, core::NodeItem{"http://n", keys->inbox.address, item_id},
                            InboxItem{item_id, blob, env->now}, *keys, env->now, membership_proof_holds);
  }
};

// Each test starts with Ana's first request already sent to Beto. No node is set up, so that
// request sits in her outbox, and one queued item is the baseline for the counts below.
struct RequestPreviewTest : ::testing::Test {
  void SetUp() override {
    ViaGroup via;
    via.group_id = kViaGroup;
    via.group_id_bytes.fill(0xee);
    via.group_name = "Familia";
    via.group_key.fill(0x77);
    auto sent = run_now(send_chat_request(ana.service, beto.peer(), "Beto", via, beto.delivery()));
    ASSERT_TRUE(sent) << sent.error();
    chat_id = sent->chat_id;
  }
  // The sender is Ana, the local user, because a preview is taken only from the user's own
  // messages; a test that wants a refusal overwrites the field.
  core::ChatMessage message(std::string text) {
    core::ChatMessage m;
    m.group_id = chat_id;
    m.sender_peer_id = ana.peer();
    m.text = std::move(text);
    return m;
  }
  bool offer(const core::ChatMessage& m) {
    // The re-send is captured, not run. This lets a test look at the state between the offer and
    // the first poll, or drop the task as a runtime that is shutting down would.
    return offer_first_message_preview(ana.service, m, [this](p2p::BoxFuture<void> task) {
      spawned.fetch_add(1);
      tasks.push_back(std::move(task));
    });
  }
  /// The queued outbox items, oldest first.
  std::vector<core::PchatOutboxRow> queued() { return core::list_due_pchat_outbox(*ana.store, ana.env->now + 600, 10).value(); }

  Side ana;
  Side beto;
  std::string chat_id;
  // Atomic because one test makes its offers from two threads.
  std::atomic<int> spawned{0};
  std::vector<p2p::BoxFuture<void>> tasks;
  p2p::testing::LogCapture log;
};

TEST_F(RequestPreviewTest, WhatAMessageGivesAsPreview) {
  const Bytes large = large_thumbnail(ana.folder.path());
  ASSERT_GT(large.size(), 18'000u);
  auto picture = [&](Bytes thumb, std::string text) {
    auto m = message(std::move(text));
    m.media_cid = "cid";
    m.media_type = "image/jpeg";
    m.thumb_data = std::move(thumb);
    return m;
  };
  auto video = message("mira");
  video.media_cid = "cid";
  video.media_type = "video/mp4";
  video.thumb_data = Bytes(100, 1);

  EXPECT_FALSE(message_preview(message(" \t\n"))) << "blank text";
  EXPECT_FALSE(message_preview(video)) << "a video";
  EXPECT_FALSE(message_preview(picture({}, "  "))) << "a picture without thumbnail nor caption";
  // Without a thumbnail a picture falls back to its caption, so the kind is text, not picture.
  EXPECT_EQ(message_preview(picture({}, "foto"))->kind, core::preview_kind::text);
  // Text is cut to 280 characters: 300 go in and 280 come out.
  EXPECT_EQ(message_preview(message(std::string(300, 'a')))->text, std::string(280, 'a'));
  // Exactly 6,144 bytes still fits. The filler is no real picture, so getting it back unchanged
  // also shows that nothing tried to decode it.
  EXPECT_EQ(message_preview(picture(Bytes(6'144, 9), ""))->thumb, Bytes(6'144, 9)) << "small enough: unchanged";

  const auto made = message_preview(picture(large, "¡la playa!"));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->kind, core::preview_kind::picture);
  EXPECT_EQ(made->text, "¡la playa!");
  EXPECT_GT(made->thumb.size(), 0u);
  EXPECT_LE(made->thumb.size(), 6'144u);
  // A JPEG starts with the bytes 0xff 0xd8.
  EXPECT_EQ(made->thumb[0], 0xff) << "a JPEG";
}

TEST_F(RequestPreviewTest, TheResentRequestCarriesThePreviewAndFilesAsAChangeOnTheOtherSide) {
  ASSERT_EQ(queued().size(), 1u) << "no inbox node: the first request waits in the outbox";
  const auto first_item = queued()[0].blob;
  const auto first = beto.file(first_item, "a1");
  ASSERT_TRUE(std::holds_alternative<inbox_outcome::Request>(first));
  EXPECT_TRUE(std::get<inbox_outcome::Request>(first).is_new);
  const auto first_info = read_req_info(*ana.service->config_get("pchat:req:" + chat_id)).value();

  auto m = message("¡hola!");
  m.sender_peer_id = beto.peer();
  EXPECT_FALSE(offer(m)) << "not sent by this user";
  // A request stamped straight from the clock would now be 50 older than the first one. The queue
  // can still be read in full: the first item is due 60 after it was made, and `queued` looks 600
  // past the moved clock, which is 550 past that moment.
  ana.env->now = first_info.created_at - 50;  // the clock went back
  ASSERT_TRUE(offer(message("¡hola!")));
  ASSERT_EQ(tasks.size(), 1u);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // The re-send runs only here; the offer by itself delivered nothing.
  ASSERT_TRUE(tasks[0]->poll(cx).is_ready());

  const auto rows = queued();
  ASSERT_EQ(rows.size(), 2u) << "still no node: the preview request is queued too";
  // A new item id but the same chat id: Beto's side must update the request it has, so `is_new` is
  // false and `changed` is true.
  const auto second = beto.file(rows[1].blob, "a2");
  ASSERT_TRUE(std::holds_alternative<inbox_outcome::Request>(second));
  EXPECT_FALSE(std::get<inbox_outcome::Request>(second).is_new);
  EXPECT_TRUE(std::get<inbox_outcome::Request>(second).changed);
  const auto filed = core::get_chat_request(*beto.store, chat_id).value();
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->preview_kind, core::preview_kind::text);
  EXPECT_EQ(filed->preview_text, "¡hola!");

  const auto info = read_req_info(*ana.service->config_get("pchat:req:" + chat_id)).value();
  EXPECT_EQ(info.created_at, first_info.created_at + 1) << "after the first, though the clock went back";
  // Put the first time back into a copy and compare whole structs, so a field that the re-send
  // altered by mistake is caught, including one added later.
  auto same = info;
  same.created_at = first_info.created_at;
  EXPECT_EQ(same, first_info) << "every other field as it was";
  EXPECT_EQ(ana.service->config_get("pchat:preview:" + chat_id), "1");
}

TEST_F(RequestPreviewTest, OneReSendPerChatAlsoForTwoMessagesAtOnceAndAfterARestart) {
  // Either message may win, so the test checks the number of spawned re-sends and not which text
  // went out.
  std::thread one([&] { (void)offer(message("uno")); });
  std::thread two([&] { (void)offer(message("dos")); });
  one.join();
  two.join();
  EXPECT_EQ(spawned.load(), 1);
  p2p::CountingWaker waker;
  auto cx = waker.context();
  // The stored mark is written when the task runs, not when it is offered, so it has to be polled
  // before the restart is tried.
  ASSERT_TRUE(tasks[0]->poll(cx).is_ready());
  ASSERT_EQ(ana.service->config_get("pchat:preview:" + chat_id), "1");
  // The new service shares the environment but none of the first one's memory, so its refusal can
  // come only from the stored mark.
  auto restarted = std::make_shared<PchatService>(ana.env, ana.nodes.transport(ana.timers),
                                                  PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
  EXPECT_FALSE(offer_first_message_preview(restarted, message("tres"), [](p2p::BoxFuture<void>) {
    ADD_FAILURE() << "the mark holds across a restart";
  }));
}

TEST_F(RequestPreviewTest, AReSendDroppedBeforeItStartedLeavesThePreviewForALaterMessage) {
  ASSERT_TRUE(offer(message("hola")));
  EXPECT_FALSE(offer(message("otra"))) << "one re-send waits to start";
  EXPECT_FALSE(ana.service->config_get("pchat:preview:" + chat_id)) << "nothing is marked before it runs";
  // Destroying the unstarted task must release the hold that refused "otra"; otherwise this chat
  // could not offer a preview again while the service lives.
  tasks.clear();  // the runtime dropped it unstarted
  ASSERT_TRUE(offer(message("otra vez")));
  p2p::CountingWaker waker;
  auto cx = waker.context();
  ASSERT_TRUE(tasks[0]->poll(cx).is_ready());
  EXPECT_EQ(ana.service->config_get("pchat:preview:" + chat_id), "1");
  // The first request and one preview: the dropped task left nothing behind.
  EXPECT_EQ(queued().size(), 2u) << "the later message's preview went out";
}

TEST_F(RequestPreviewTest, AReSendThatCannotBePreparedLogsAndClearsTheMarkForALaterMessage) {
  // Text after the closing brace makes `read_req_info` refuse the stored value, so the re-send
  // finds no request to build on.
  ASSERT_TRUE(core::set_config(*ana.store, "pchat:req:" + chat_id, R"({"via":1} x)"));
  ASSERT_TRUE(offer(message("hola")));
  p2p::CountingWaker waker;
  auto cx = waker.context();
  ASSERT_TRUE(tasks[0]->poll(cx).is_ready());
  EXPECT_EQ(log.lines_with("[PCHAT] no se mandó la vista previa del chat " + chat_id.substr(0, 8) +
                           ": No se encontró la solicitud de este chat.")
                .size(),
            1u);
  // Had the mark stayed after this failure, the offer at the end would be refused and the chat
  // would get no preview.
  EXPECT_FALSE(ana.service->config_get("pchat:preview:" + chat_id));
  EXPECT_EQ(queued().size(), 1u) << "nothing delivered or queued";
  EXPECT_TRUE(offer(message("otra vez")));
}

TEST(ReqInfoTest, ReadsTheObjectOrTheArrayAndRefusesWhatFollowsOrRepeats) {
  // Kept without braces so that each case can close the object itself, add a key or append stray
  // text.
  const std::string fields = R"("recipient_inbox_addr":"aa","recipient_kem_pk":"bb","via":2,"via_group_id":"",)"
                             R"("via_proof":"cc","via_group_name":"","created_at":7)";
  const ReqInfo expected{"aa", "bb", 2, "", "cc", "", 7};
  EXPECT_EQ(read_req_info("{" + fields + "}\n"), expected);
  EXPECT_EQ(read_req_info("{" + fields + R"(,"otro":1})"), expected) << "other keys ignored";
  // The array form has no names, so its values must follow the field order of `ReqInfo`.
  EXPECT_EQ(read_req_info(R"(["aa","bb",2,"","cc","",7])"), expected);
  EXPECT_FALSE(read_req_info("{" + fields + "} x")) << "anything but white space after it";
  EXPECT_FALSE(read_req_info("{" + fields + R"(,"via":1})")) << "a repeated key";
  EXPECT_FALSE(read_req_info(R"({"via":2})")) << "missing keys";
  // When the person made what named the inbox: read where written, unknown (0) where not.
  EXPECT_EQ(read_req_info("{" + fields + R"(,"recipient_inbox_at":1700000000})").value().recipient_inbox_at,
            1'700'000'000);
  // An absent time reads as 0, but one of the wrong type makes the whole value unreadable.
  EXPECT_FALSE(read_req_info("{" + fields + R"(,"recipient_inbox_at":"ayer"})"));
}

}  // namespace
}  // namespace corvetail::app::pchat
