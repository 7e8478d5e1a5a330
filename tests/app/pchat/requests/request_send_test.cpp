/*
 * Sends chat requests from a real service to a made-up recipient and reads back what is left
 * behind: the sealed outbox item, the waiting chat and the `pchat:req:` setting that a later
 * re-send builds on. The recipient's secret key opens the queued blob, so the checks cover what
 * the other person would see and not just what was stored. Nodes are scripted, and how many of
 * them take the item decides whether it also stays in the outbox. Without any node the request
 * still counts as sent, which is why most tests set up none and look in the outbox. The last test
 * opens an item with an independent implementation, so that sealing and opening here cannot agree
 * on a shared mistake.
 */
#include "app/pchat/requests/request_send.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_outbox.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/core/crypto/inbox_crypto_reference.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::pchat {
namespace {

using nlohmann::json;

std::string repeated(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t at = 0; at < times; ++at) text += part;
  return text;
}

// A person outside the service, with the secret key needed to open what is sent to them. The
// members initialise each other in order of declaration: `identity` gives `secret`, which gives
// `kem`, so they must not be reordered.
struct Recipient {
  p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  core::PchatSecret secret = core::pchat_identity_secret(identity);
  core::InboxKemKeys kem = core::derive_inbox_kem_keys(secret, 0);
  Bytes peer = p2p::PeerId::from_public_key(identity.public_key()).to_bytes();
  core::DeliveryRecordV1 delivery() const {
    core::DeliveryRecordV1 record;
    record.peer = peer;
    record.inbox_addr = Bytes(24, 0x24);
    const ByteView key = kem.public_key();
    record.kem_pk = Bytes(key.begin(), key.end());
    record.suite = 1;
    // This time must come back as `recipient_inbox_at` in the stored request info.
    record.ts = 1'699'999'000;
    return record;
  }
};

struct SendRequest : ::testing::Test, testing::ServiceFixture {
  ViaGroup group() const {
    ViaGroup via;
    via.group_id = std::string(32, 'e');
    via.group_id_bytes.fill(0xee);
    // Two characters over the 128 that a request carries, so the cut can be seen.
    via.group_name = std::string(130, 'g');
    via.group_key.fill(0x77);
    return via;
  }
  // One poll is enough because the scripted nodes answer at once; a send that really had to wait
  // would fail the readiness check.
  tl::expected<RequestOutcome, std::string> send(RequestVia via, core::DeliveryRecordV1 delivery) {
    auto task = send_chat_request(service, recipient.peer, "Beto", std::move(via), std::move(delivery));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = task.poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return polled.take();
  }
  /// Nodes that offer an inbox and then answer the request's POST with `statuses`.
  void inbox_nodes(const std::vector<std::uint16_t>& statuses) {
    for (std::size_t at = 0; at < statuses.size(); ++at) {
      const std::string node = "http://n" + std::to_string(at);
      env->relays.push_back(node);
      // Answers to a node are used in the order they are given: this one meets the probe for an
      // inbox, the next one the POST.
      nodes.answer(node, 200, R"({"inbox":true})");
      nodes.answer(node, statuses[at], statuses[at] == 404 ? R"({"error":"not_found"})" : "{}");
    }
    std::sort(env->relays.begin(), env->relays.end());
  }
  core::ChatRequestV1 opened_request(ByteView blob) {
    auto opened = core::open_inbox_item(recipient.kem.secret_key, blob);
    EXPECT_TRUE(opened);
    // An item that does not open gives an empty request, so the caller's comparisons fail with a
    // message instead of the test crashing.
    if (!opened) return {};
    EXPECT_EQ(opened->kind, core::InboxItemKind::Request);
    auto request = core::verify_chat_request(opened->record);
    EXPECT_TRUE(request);
    return request ? *request : core::ChatRequestV1{};
  }
  Recipient recipient;
  p2p::testing::LogCapture log;
};

TEST_F(SendRequest, WithoutInboxNodesTheRequestWaitsInTheOutboxAndOpensForItsRecipient) {
  // The literal is split because a hex escape takes every hex digit after it: "\x01Ana" would
  // start with the single character 0x1A and lose the A.
  env->display_name = " \x01" "Ana\x7f ";
  auto outcome = send(group(), recipient.delivery());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->status, RequestStatus::Sent);
  const std::string id = outcome->chat_id;
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(log.lines_with("entregada en 0 de 0 nodos").size(), 1u);

  const auto queued = core::list_due_pchat_outbox(*store, env->now + 60, 10).value();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].acked, "[]");
  // A round that found no node still counts as a try, and the next one is due 60 seconds later;
  // hence the reading at `now + 60`.
  EXPECT_EQ(queued[0].attempts, 1);
  EXPECT_EQ(queued[0].next_try_at, env->now + 60);
  // Three bytes of 0x24 split into the 6-bit values 9, 2, 16 and 36, which are J, C, Q and k; 24
  // bytes make eight such groups.
  EXPECT_EQ(queued[0].addr, repeated("JCQk", 8));  // 24 bytes of 0x24 in URL-safe base64

  const core::ChatRequestV1 request = opened_request(queued[0].blob);
  EXPECT_EQ(hex_encode(request.chat_id), id);
  EXPECT_EQ(request.requester_name, "Ana");
  EXPECT_EQ(request.via, 1u);
  EXPECT_EQ(request.via_group_name, std::string(128, 'g'));
  EXPECT_EQ(request.via_group_id, Bytes(16, 0xee));
  // The proof is tied to both the group key and the person asked, so it is checked with the same
  // two values that the recipient has.
  EXPECT_TRUE(core::verify_via_proof(group().group_key, request, recipient.peer));
  EXPECT_EQ(request.reply_inbox_addr.size(), 24u);
  // The size of an X-Wing public key: 1,184 bytes of ML-KEM-768 and 32 of X25519.
  EXPECT_EQ(request.reply_kem_pk.size(), 1216u);

  const auto chat = core::get_direct_chat(*store, id).value();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->state, 1);
  EXPECT_TRUE(chat->created_by_me);
  EXPECT_EQ(chat->peer, recipient.peer);
  // The other side's pseudonym is still unknown; their accept notice is what carries it.
  EXPECT_TRUE(chat->peer_pseudo.empty());
  EXPECT_EQ(chat->my_pseudo, request.requester_pseudo);

  // The ordered type keeps the keys as they were written, whereas plain `json` would sort them and
  // hide a change of order.
  const auto info = nlohmann::ordered_json::parse(core::get_config(*store, "pchat:req:" + id).value().value());
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"recipient_inbox_addr", "recipient_kem_pk", "via", "via_group_id",
                                            "via_proof", "via_group_name", "created_at", "recipient_inbox_at"}));
  EXPECT_EQ(info["recipient_inbox_addr"], repeated("24", 24));
  EXPECT_EQ(info["via_group_id"], std::string(32, 'e'));
  EXPECT_EQ(info["created_at"], env->now);
  EXPECT_EQ(info["recipient_inbox_at"], 1'699'999'000) << "when the person's record naming the inbox was made";
  EXPECT_EQ(env->events.back(), (std::pair<std::string_view, std::string>{"pchat-changed", R"("chats")"}));
}

TEST_F(SendRequest, TheOutboxKeepsWhatTooFewNodesTook) {
  struct Case {
    std::vector<std::uint16_t> statuses;
    std::optional<std::string> acked;  // none: no outbox row
  };
  // Both 200 and 201 count as taken. One node of one is enough, and so are two of two, but one of
  // two or of three is too few: the row stays and `acked` names the node that has the item
  // already.
  const Case cases[] = {
      {{201}, std::nullopt},
      {{201, 200}, std::nullopt},
      {{500, 201, 404}, R"(["http://n1"])"},
      {{201, 404}, R"(["http://n0"])"},
  };
  for (const Case& c : cases) {
    // The rounds share one service, so each must forget the last one's nodes, scripted answers,
    // nodes held to be down and outbox rows. The purge bound is one past the clock so that rows
    // made at this very second go too.
    env->relays.clear();
    nodes.answers.clear();
    service->forget_down_nodes();
    ASSERT_TRUE(core::purge_pchat_outbox_before(*store, env->now + 1));
    env->now += 700;  // earlier probe answers are not reused
    inbox_nodes(c.statuses);
    auto outcome = send(group(), recipient.delivery());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, RequestStatus::Sent);
    const auto queued = core::list_due_pchat_outbox(*store, env->now + 60, 10).value();
    if (!c.acked) {
      EXPECT_TRUE(queued.empty()) << c.statuses.size();
      continue;
    }
    ASSERT_EQ(queued.size(), 1u) << c.statuses.size();
    EXPECT_EQ(queued[0].acked, *c.acked);
  }
}

TEST_F(SendRequest, ALinkRequestCarriesItsTokenAndNoGroup) {
  ViaLink link;
  link.token.fill(0xab);
  auto outcome = send(link, recipient.delivery());
  ASSERT_TRUE(outcome);
  const auto queued = core::list_due_pchat_outbox(*store, env->now + 60, 10).value();
  ASSERT_EQ(queued.size(), 1u);
  const core::ChatRequestV1 request = opened_request(queued[0].blob);
  EXPECT_EQ(request.via, 2u);
  // For a link the token itself is the proof; there is no group key to prove anything with.
  EXPECT_EQ(request.via_proof, Bytes(16, 0xab));
  EXPECT_TRUE(request.via_group_id.empty());
  EXPECT_TRUE(request.via_group_name.empty());
  const json info = json::parse(core::get_config(*store, "pchat:req:" + outcome->chat_id).value().value());
  EXPECT_EQ(info["via_proof"], repeated("ab", 16));
  EXPECT_EQ(info["via_group_id"], "");
  EXPECT_EQ(info["via_group_name"], "");
}

TEST_F(SendRequest, ARecordWithoutAUsableInboxStoresNothing) {
  core::DeliveryRecordV1 delivery = recipient.delivery();
  // One byte short of the 24 an address has. The answer is an ordinary outcome with an empty chat
  // id, not an error, and neither a chat nor an outbox row may remain.
  delivery.inbox_addr.resize(23);
  auto outcome = send(group(), delivery);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, (RequestOutcome{"", RequestStatus::Unavailable, RequestReason::NoContact}));
  EXPECT_TRUE(core::list_direct_chats(*store).value().empty());
  EXPECT_EQ(core::count_pchat_outbox(*store).value(), 0u);
}

TEST_F(SendRequest, ARequestMadeHereOpensAtTheOutsideReference) {
  // A fixed seed lets the outside implementation rebuild the same secret key from the hex text it
  // is given.
  std::array<std::uint8_t, core::kXWingSeedSize> seed{};
  seed.fill(0x5e);
  const core::XWingSecretKey key = core::XWingSecretKey::from_seed(seed);
  core::DeliveryRecordV1 delivery = recipient.delivery();
  const ByteView public_key = key.public_key();
  delivery.kem_pk = Bytes(public_key.begin(), public_key.end());
  ASSERT_TRUE(send(group(), delivery));
  const auto queued = core::list_due_pchat_outbox(*store, env->now + 60, 10).value();
  ASSERT_EQ(queued.size(), 1u);
  // A single bit changed in the middle must make the reference refuse the item, which shows that
  // its success on the other one means something.
  Bytes flipped = queued[0].blob;
  flipped[flipped.size() / 2] ^= 1;
  const auto answers = core::testing::inbox_crypto_reference(
      "open", {{{"seed", hex_encode(seed)}, {"item", hex_encode(queued[0].blob)}},
               {{"seed", hex_encode(seed)}, {"item", hex_encode(flipped)}}});
  ASSERT_FALSE(answers[0].contains("error")) << answers[0].dump();
  EXPECT_EQ(answers[0].at("kind").get<int>(), 1);
  auto request = core::verify_chat_request(hex_decode(answers[0].at("record").get<std::string>()).value());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->requester_peer, p2p::PeerId::from_public_key(env->identity.public_key()).to_bytes());
  EXPECT_TRUE(answers[1].contains("error")) << "a changed byte opened at the reference";
}

}  // namespace
}  // namespace corvetail::app::pchat
