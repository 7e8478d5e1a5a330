// What Ana may send into her private chat with Beto, and the form in which it leaves.
#include "core/messaging/private_send_gate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/private_message_seal.hpp"
#include "tests/core/messaging/private_chat_fixture.hpp"

namespace corvetail::core {
namespace {

using testing::kPrivateChatId;
using testing::ok;
using testing::peer_id_of;
using testing::pseudonym_of;

// The media refusals below expect this sentence word for word: a missing media_enc flag, a missing
// key, or an album text that cannot be parsed. A new wording in the gate has to be repeated here.
constexpr std::string_view kUnsealed =
    "Este archivo no se puede enviar a un chat privado porque no viaja cifrado. No se ha enviado nada.";

class PrivateSendGate : public testing::PrivateChatTest {
 protected:
  // The answer has three forms: an error is a refusal carrying the user's sentence, an empty
  // optional means the row is not for a private chat, and a row is the sealed copy that may leave.
  // Ana is the sender throughout.
  tl::expected<std::optional<ChatMessage>, std::string> gate(const ChatMessage& row) {
    return check_private_chat_send(store(), row, ana);
  }
};

TEST_F(PrivateSendGate, ARowLeavesSealedUnderTheOwnPseudonymWithNothingInTheClear) {
  ChatMessage row = plain_row(ana, "m-1", "hola, Beto", "Ana");
  row.media_cid = "bafy-photo";
  row.media_enc = 1;
  row.media_key = "k";
  row.media_filename = "foto.jpg";
  // Two asserts follow because a success may still hold no row; the first rules out a refusal, the
  // second an untouched pass.
  const auto sealed = gate(row);
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(*sealed);
  const ChatMessage& outer = **sealed;
  EXPECT_EQ(outer.sender_peer_id, pseudonym_of(ana));
  EXPECT_TRUE(outer.text.empty() && outer.sender_name.empty() && outer.media_key.empty() &&
              outer.media_filename.empty());
  EXPECT_EQ(outer.media_cid, "bafy-photo") << "public fields stay outside, bound into the seal";
  // Opening uses the group, id, header digest and sender read from the outer row, which is what a
  // receiver has. It therefore succeeds only if the gate sealed over the same values that leave,
  // the pseudonym included.
  auto body = open_private_message(chat_key, testing::kPrivateKeyVersion, outer.group_id, outer.id,
                                   private_message_header_digest(outer), outer.sender_peer_id, outer.enc_body);
  ASSERT_TRUE(body);
  auto fields = decode_encrypted_body(*body);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->text, "hola, Beto");
  EXPECT_EQ(fields->sender_name, "Ana");
  EXPECT_EQ(fields->media_key, "k");
  EXPECT_EQ(fields->media_filename, "foto.jpg");
}

TEST_F(PrivateSendGate, AGroupRowPassesUntouched) {
  ChatMessage row = plain_row(ana);
  // The store knows no private chat under this id, so the gate answers with success and no row,
  // leaving the send to the caller's ordinary path.
  row.group_id = "a-group";
  const auto answer = gate(row);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

TEST_F(PrivateSendGate, RefusedSends) {
  const ChatMessage text = plain_row(ana);
  // Changes a copy, so one case's edits never reach the shared plain row or another case.
  auto with = [&](std::function<void(ChatMessage&)> change) {
    ChatMessage row = text;
    change(row);
    return row;
  };
  auto album = [&](std::string json) {
    return with([json](ChatMessage& r) {
      r.media_type = "application/x-corvetail-album";
      r.text = json;
    });
  };
  // For cases in which the row alone is the reason for the refusal and the store stays as the loop
  // prepared it.
  const auto nothing = [] {};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    ChatMessage row;
    std::string_view sentence;
  };
  // The rows are built here, once, but each arrange step is only stored and runs later in the
  // loop, after the chat has been set up again.
  const Case cases[] = {
      {"the chat's key is missing", [&] { exec("DELETE FROM group_keys"); }, text,
       "Este chat privado no está preparado para enviar en este dispositivo. No se ha enviado nada."},
      {"blocked chat", [&] { ok(set_direct_chat_state(store(), kPrivateChatId, 3)); }, text,
       "Has bloqueado este chat: no se puede enviar nada."},
      {"an image with media_enc 0", nothing, with([](ChatMessage& r) {
         r.media_cid = "c";
         r.media_key = "k";
       }),
       kUnsealed},
      {"an image without its key", nothing, with([](ChatMessage& r) {
         r.media_cid = "c";
         r.media_enc = 1;
       }),
       kUnsealed},
      {"a thumbnail without its key", nothing, with([](ChatMessage& r) {
         r.thumb_cid = "t";
         r.media_enc = 1;
       }),
       kUnsealed},
      {"a video segment without its key", nothing, with([](ChatMessage& r) {
         // Everything but one key is in order: s0 pairs with k0, while s1 at index 1 has an empty
         // key. One bare segment is enough to refuse the whole video.
         r.media_enc = 1;
         r.hls_init_cid = "i";
         r.hls_init_key = "ik";
         r.hls_segment_cids = {"s0", "s1"};
         r.hls_segment_keys = {"k0", ""};
       }),
       kUnsealed},
      {"an album file with a cid and an empty key", nothing, album(R"({"files":[{"cid":"c","key":""}]})"), kUnsealed},
      {"an album manifest without its key", nothing, album(R"({"files":[],"manifest":{"cid":"m"}})"), kUnsealed},
      {"an album that is no JSON", nothing, album("{"), kUnsealed},
      {"a pseudonym of the chat that is not ours", [&] { exec("UPDATE direct_chats SET my_pseudo = x'00'"); }, text,
       "No se pudo preparar el mensaje para el chat privado. No se ha enviado nada."},
      {"the store cannot tell", [&] { exec("DROP TABLE direct_chats"); }, text,
       "No se pudo comprobar el chat privado. No se ha enviado nada."},
  };
  for (const Case& c : cases) {  // the store's breakage comes last
    SCOPED_TRACE(c.name);
    // Puts back what the previous case changed: the blocked state, the foreign pseudonym or the
    // deleted key. The last case drops direct_chats, so in any earlier position it would make this
    // statement fail for the cases after it.
    exec("DELETE FROM direct_chats");
    ok(insert_direct_chat(store(), anas_chat()));
    ok(upsert_group_key(store(), kPrivateChatId, group_key_text(chat_key), testing::kPrivateKeyVersion));
    c.arrange();
    const auto answer = gate(c.row);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.sentence);
  }
}

TEST_F(PrivateSendGate, TextsAndKeyedMediaPass) {
  const ChatMessage text = plain_row(ana);
  ChatMessage album = text;
  album.media_type = "application/x-corvetail-album";
  // The second file has no cid, so there is nothing to fetch and no key is asked for; the manifest
  // has both.
  album.text = R"({"files":[{"cid":"c","key":"k"},{"name":"sin cid"}],"manifest":{"cid":"m","key":"mk"}})";
  ChatMessage video = text;
  video.media_enc = 1;
  // Keys are matched to segments by position. Index 1 has neither cid nor key, so the shorter key
  // list is accepted; a cid there would need its own key.
  video.hls_segment_cids = {"s0", ""};
  video.hls_segment_keys = {"k0"};
  for (const ChatMessage& row : {text, album, video}) {
    SCOPED_TRACE(row.text);
    const auto answer = gate(row);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(*answer);
  }
}

}  // namespace
}  // namespace corvetail::core
