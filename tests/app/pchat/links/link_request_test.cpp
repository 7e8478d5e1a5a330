/*
 * Asks for chats through links against nodes with scripted answers and a clock moved by hand, then
 * checks the outcome, the node calls and what was left in the outbox. `LinkOwner` plays the other
 * side: its links and its delivery records come from the same identity, address and key, and a
 * test breaks one of these to see the record passed over. `sealed_record_answer` turns a record
 * into a node's reply, which has to be scripted before the asking starts. The table tests that
 * need a new requester call `restart` for each case, because chats, queued items and scripted
 * answers would otherwise carry over.
 */
#include "app/pchat/links/link_request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/pchat/delivery_record_check.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_delivery_seal.hpp"
#include "core/crypto/pchat_link.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_outbox.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/util/base64url.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/core/records/pchat_samples.hpp"

namespace corvetail::app::pchat {
namespace {

namespace samples = core::pchat_samples;

// Every record age and link expiry in these tests is counted from this second.
constexpr std::int64_t kAskedAt = 1'700'000'000;
const Bytes kLinkToken(16, 0xab);

// Ready at the first poll. Used for all the roads, it means that nobody takes the request
// directly, so it has to end in the outbox.
p2p::BoxFuture<void> link_road_ended() {
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

/// The person who handed out the link: an identity, the inbox keys of epoch 5 and an address.
struct LinkOwner {
  p2p::Keypair identity = samples::keypair(0xb2);
  // Derived from the identity's secret and the epoch, so another epoch gives the same person
  // another key; the tests use epoch 6 for a key that the link does not name.
  core::InboxKemKeys kem = core::derive_inbox_kem_keys(core::pchat_identity_secret(identity), 5);
  Bytes inbox_addr = Bytes(24, 0x24);
  Bytes token = kLinkToken;
  Bytes peer = samples::peer_of(identity);

  // An expiry of 0 gives a link that does not expire.
  std::string link(std::uint64_t expires_at = 0) const { return link_signed_by(identity, expires_at); }
  // The signer is separate from the owner, so a test can have the requester's own identity sign a
  // link to this inbox.
  std::string link_signed_by(const p2p::Keypair& signer, std::uint64_t expires_at = 0) const {
    const std::string addr = base64url_encode(inbox_addr);
    const core::LinkInbox inbox{addr, 5, 5, kem.public_key()};
    // The label carries outer spaces and a control character, and signing must still succeed. The
    // 2 is the value the tests expect back as `via` in the request.
    auto link = core::sign_link_v1(signer, inbox, core::LinkTerms{" Beto\x01 ", token, 2, expires_at});
    EXPECT_TRUE(link);
    return link ? core::format_chat_link(*link) : std::string();
  }
  // Left unsigned on purpose: a test can alter a field first and sign afterwards, so that the
  // signature holds and only the altered field is wrong.
  core::DeliveryRecordV1 record(std::uint64_t ts) const {
    core::DeliveryRecordV1 record;
    record.peer = peer;
    record.inbox_addr = inbox_addr;
    const ByteView key = kem.public_key();
    record.kem_pk = Bytes(key.begin(), key.end());
    record.suite = 1;
    record.epoch = 5;
    record.ts = ts;
    return record;
  }
};

/// A node's answer handing out `record`, signed by `signer` and sealed.
std::string sealed_record_answer(core::DeliveryRecordV1 record, const p2p::Keypair& signer) {
  // Signs before sealing, as the signature travels inside the sealed blob. The record came in by
  // value, so the caller's own stays unsigned.
  EXPECT_TRUE(core::sign_delivery_record(record, signer));
  auto sealed = core::seal_delivery_record(record);
  EXPECT_TRUE(sealed);
  return R"({"blob":")" + base64url_encode(sealed ? *sealed : Bytes{}) + R"("})";
}

struct LinkRequest : ::testing::Test {
  LinkRequest() { restart(); }
  /// A new requester without chats, at `kAskedAt`.
  void restart() {
    // Replaces the store, clock, events and scripted nodes together; `owner` stays, so links made
    // before a restart remain good.
    fx = std::make_unique<testing::ServiceFixture>();
    fx->env->now = kAskedAt;
  }

  // Polls once and expects the end. That works as long as nothing has to wait for the clock; an
  // ask that waits fails here and belongs in `ask_over_time`.
  tl::expected<RequestOutcome, std::string> ask(std::string url) {
    LinkRequestRoads roads{link_road_ended, RequestRoads{link_road_ended, [](std::vector<std::string>) { return link_road_ended(); }}};
    auto task = request_chat_from_link(fx->service, std::move(url), std::move(roads));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    auto polled = task.poll(cx);
    EXPECT_TRUE(polled.is_ready());
    return polled.is_ready() ? polled.take() : tl::unexpected(std::string("sin terminar"));
  }
  /// Asks, moving the hand clock a second at a time while the ask waits; the outcome and the
  /// time it took on that clock.
  std::pair<tl::expected<RequestOutcome, std::string>, p2p::Duration> ask_over_time(std::string url) {
    LinkRequestRoads roads{link_road_ended, RequestRoads{link_road_ended, [](std::vector<std::string>) { return link_road_ended(); }}};
    auto task = request_chat_from_link(fx->service, std::move(url), std::move(roads));
    p2p::CountingWaker waker;
    auto cx = waker.context();
    const auto start = fx->timers->now();
    // Polls before moving the clock, so an ask that never waits takes 0 s. The 600 rounds keep a
    // stuck ask from looping for ever.
    for (int second = 0; second < 600; ++second) {
      auto polled = task.poll(cx);
      if (polled.is_ready()) return {polled.take(), fx->timers->now() - start};
      fx->timers->advance(std::chrono::seconds(1));
    }
    return {tl::unexpected(std::string("sin terminar")), fx->timers->now() - start};
  }
  // Counts every Get as the reading of a record, written as the node, a space and the path, in the
  // order of the calls.
  std::vector<std::string> record_reads() const {
    std::vector<std::string> paths;
    for (const auto& [node, request] : fx->nodes.calls) {
      if (request.method == NodeMethod::Get) paths.push_back(node + " " + request.path);
    }
    return paths;
  }
  std::unique_ptr<testing::ServiceFixture> fx;
  LinkOwner owner;
};

TEST_F(LinkRequest, TheFirstRecordThatBelongsToTheLinkTakesTheRequest) {
  const auto fresh = static_cast<std::uint64_t>(kAskedAt - 60);
  const p2p::Keypair stranger = samples::keypair(0xc3);
  core::DeliveryRecordV1 other_inbox = owner.record(fresh);
  // Still signed by the owner, so only the comparison with the link's address can rule it out.
  other_inbox.inbox_addr = Bytes(24, 0x42);
  core::DeliveryRecordV1 other_key = owner.record(fresh);
  // The same person's key for epoch 6, while the link names the one for epoch 5.
  const auto next_kem = core::derive_inbox_kem_keys(core::pchat_identity_secret(owner.identity), 6);
  other_key.kem_pk.assign(next_kem.public_key().begin(), next_kem.public_key().end());
  core::DeliveryRecordV1 strangers = owner.record(fresh);
  // Names the stranger and is later signed by the stranger too, so the signature is valid and only
  // the identity differs from the link's.
  strangers.peer = samples::peer_of(stranger);

  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::string>> first_node;  // n0's answers; n1 hands out the good record
    std::uint64_t good_ts;
    RequestOutcome expected;
  };
  // The "?" is never compared, since the loop looks only at status and reason; the chat id is not
  // known in advance.
  const RequestOutcome sent{"?", RequestStatus::Sent, RequestReason::None};
  const RequestOutcome no_contact{"", RequestStatus::Unavailable, RequestReason::NoContact};
  // The first four cases give n0 a record that must not stop the search, so n1's good one is used.
  // In the last two n0 has none and the age of n1's record decides: exactly the maximum age still
  // passes, one second more gives NoContact.
  const Case cases[] = {
      {"another inbox's record is passed over", {{200, sealed_record_answer(other_inbox, owner.identity)}}, fresh, sent},
      {"another key's record is passed over", {{200, sealed_record_answer(other_key, owner.identity)}}, fresh, sent},
      {"someone else's record is passed over", {{200, sealed_record_answer(strangers, stranger)}}, fresh, sent},
      {"an unreadable blob is passed over", {{200, R"({"blob":"a="})"}}, fresh, sent},
      {"exactly 120 days old is used", {{404, R"({"error":"not_found"})"}}, kAskedAt - kDeliveryRecordMaxAge, sent},
      {"older than 120 days is no contact", {{404, R"({"error":"not_found"})"}}, kAskedAt - kDeliveryRecordMaxAge - 1, no_contact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    fx->offer_inboxes({"http://n0", "http://n1"});
    for (const auto& [status, body] : c.first_node) fx->nodes.answer("http://n0", status, body);
    fx->nodes.answer("http://n1", 200, sealed_record_answer(owner.record(c.good_ts), owner.identity));

    // The blanks and the line break round the link, as a paste may bring them, must not spoil it.
    auto outcome = ask("  " + owner.link() + "\n");
    ASSERT_TRUE(outcome) << outcome.error();
    for (const auto& [node, request] : fx->nodes.calls) {
      if (request.method == NodeMethod::Get) {
        EXPECT_TRUE(request.headers.empty()) << "a node refuses a signed read of a record";
      }
    }
    EXPECT_EQ(outcome->status, c.expected.status);
    EXPECT_EQ(outcome->reason, c.expected.reason);
    if (outcome->status != RequestStatus::Sent) continue;
    // Nobody took the request, so it waits in the outbox, sealed for the link's inbox.
    const auto queued = core::list_due_pchat_outbox(*fx->store, fx->env->now + 60, 10).value();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].addr, base64url_encode(owner.inbox_addr));
    // Opens only if the request was sealed to the key in the link, which is the epoch 5 key.
    auto opened = core::open_inbox_item(owner.kem.secret_key, queued[0].blob);
    ASSERT_TRUE(opened);
    const auto request = core::verify_chat_request(opened->record);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->via, 2u);
    EXPECT_EQ(request->via_proof, kLinkToken);
  }
}

// The first request went through a link that no longer works; the owner's new link asks again
// for the same chat, to the inbox it names, through its token.
TEST_F(LinkRequest, AChatThatWaitsOnTheOwnerIsAskedAgainThroughTheirNewLink) {
  const auto fresh = static_cast<std::uint64_t>(kAskedAt - 60);
  fx->offer_inboxes({"http://n0"});
  fx->nodes.answer("http://n0", 200, sealed_record_answer(owner.record(fresh), owner.identity));
  const auto first = ask(owner.link());
  ASSERT_TRUE(first && first->status == RequestStatus::Sent);

  // The identity is the same by default, so this is the same person with another inbox, key and
  // token.
  LinkOwner renewed;
  renewed.kem = core::derive_inbox_kem_keys(core::pchat_identity_secret(renewed.identity), 6);
  renewed.inbox_addr = Bytes(24, 0x25);
  renewed.token = Bytes(16, 0xcd);
  // An hour passes, which lets the check on `created_at` further down tell a newly made request
  // from the first one sent again.
  fx->env->now += 3'600;
  fx->offer_inboxes({"http://n0"});
  fx->nodes.answer("http://n0", 200, sealed_record_answer(renewed.record(fresh + 3'600), renewed.identity));
  const auto again_asked = ask(renewed.link());
  ASSERT_TRUE(again_asked) << again_asked.error();
  EXPECT_EQ(*again_asked, (RequestOutcome{first->chat_id, RequestStatus::Sent, RequestReason::None}));
  const auto chats = core::list_direct_chats(*fx->store).value();
  ASSERT_EQ(chats.size(), 1u) << "no second chat";
  EXPECT_EQ(chats[0].state, core::kDirectChatWaiting);

  const auto queued = core::list_due_pchat_outbox(*fx->store, fx->env->now + 60, 10).value();
  // The first request is still queued for the old inbox; the second is added and does not replace
  // it.
  ASSERT_EQ(queued.size(), 2u);
  // Picks the item by its address, so the test does not depend on the order in which the outbox
  // lists them.
  const auto& again = queued[0].addr == base64url_encode(renewed.inbox_addr) ? queued[0] : queued[1];
  EXPECT_EQ(again.addr, base64url_encode(renewed.inbox_addr));
  auto opened = core::open_inbox_item(renewed.kem.secret_key, again.blob);
  ASSERT_TRUE(opened) << "sealed for the new link's inbox";
  const auto request = core::verify_chat_request(opened->record);
  ASSERT_TRUE(request);
  EXPECT_EQ(hex_encode(request->chat_id), first->chat_id);
  EXPECT_EQ(request->via_proof, renewed.token);
  EXPECT_EQ(request->created_at, static_cast<std::uint64_t>(fx->env->now));
  // What is stored for the chat must hold the new token, because otherwise a repeated sending
  // would still present the old one.
  const auto info = core::get_config(*fx->store, "pchat:req:" + first->chat_id).value();
  ASSERT_TRUE(info);
  EXPECT_NE(info->find(hex_encode(renewed.token)), std::string::npos) << "a later sending goes the new way";
}

TEST_F(LinkRequest, WhatTheNodesSayDecidesTheReasonWithoutARecord) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::string>> answers;  // one per node; 0: silent
    RequestReason reason;
  };
  // A single "not_found" is enough for NoContact, even with the other node silent. NoInboxNodes is
  // left for when no node gave a usable answer; a 404 with another error text counts as none, just
  // like a 500.
  const Case cases[] = {
      {"every node without the record", {{404, R"({"error":"not_found"})"}, {404, R"({"error":"not_found"})"}}, RequestReason::NoContact},
      {"one node without it, one silent", {{404, R"({"error":"not_found"})"}, {0, ""}}, RequestReason::NoContact},
      {"every node silent", {{0, ""}, {0, ""}}, RequestReason::NoInboxNodes},
      {"a 404 of another kind is no answer", {{404, R"({"error":"nope"})"}, {500, "{}"}}, RequestReason::NoInboxNodes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    fx->offer_inboxes({"http://n0", "http://n1"});
    for (std::size_t at = 0; at < c.answers.size(); ++at) {
      const std::string node = "http://n" + std::to_string(at);
      if (c.answers[at].first == 0) fx->nodes.silent(node);
      else fx->nodes.answer(node, c.answers[at].first, c.answers[at].second);
    }
    auto outcome = ask(owner.link());
    ASSERT_TRUE(outcome) << outcome.error();
    // Compares the whole outcome, so the chat id must be empty too.
    EXPECT_EQ(*outcome, (RequestOutcome{"", RequestStatus::Unavailable, c.reason}));
  }
}

// Someone floods the owner's inbox and the node throttles its address, or the node is full: the
// record is asked for again after 2, 4, 8, 16 and 30 s (the node's own wait when longer), each
// wait told to the interface, and the request goes once a read hands the record out. A read that
// stays busy for the minute answers as one that reached no node.
TEST_F(LinkRequest, ABusyNodeIsAskedAgainForAMinute) {
  const std::string throttled = R"({"error":"rate_limited"})";
  const std::string full = R"({"error":"full"})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::string>> busy;  // n0's answers before the record; 0: silent
    bool record_after;
    RequestStatus status;
    RequestReason reason;
    std::vector<std::uint64_t> waits;  // as the interface heard them
  };
  // The transport repeats a 429 twice itself, 2 s apart, before the read sees it.
  const auto throttled_reads = [&](int reads) { return std::vector<std::pair<std::uint16_t, std::string>>(3 * reads, {429, throttled}); };
  // Six throttled reads have five waits between them, 2 + 4 + 8 + 16 + 30 = 60 s, which uses up
  // the minute. A 507 takes one answer per read, so two of them give the waits 2 and 4.
  const Case cases[] = {
      {"throttled once, then the record", throttled_reads(1), true, RequestStatus::Sent, RequestReason::None, {2}},
      {"full twice, then the record", {{507, full}, {507, full}}, true, RequestStatus::Sent, RequestReason::None, {2, 4}},
      {"throttled for good", throttled_reads(6), false, RequestStatus::Unavailable, RequestReason::NoInboxNodes, {2, 4, 8, 16, 30}},
      {"silent is not busy", {{0, ""}}, false, RequestStatus::Unavailable, RequestReason::NoInboxNodes, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    fx->offer_inboxes({"http://n0"});
    for (const auto& [status, body] : c.busy) {
      if (status == 0) fx->nodes.silent("http://n0");
      else fx->nodes.answer("http://n0", status, body);
    }
    // Queued behind the busy answers, so the node hands the record out only once those are used
    // up.
    if (c.record_after) fx->nodes.answer("http://n0", 200, sealed_record_answer(owner.record(kAskedAt - 60), owner.identity));

    auto [outcome, took] = ask_over_time(owner.link());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, c.status);
    EXPECT_EQ(outcome->reason, c.reason);
    std::vector<std::uint64_t> heard;
    for (const auto& [name, payload] : fx->env->events) {
      if (name != "pchat-ask-retry") continue;
      const auto event = nlohmann::json::parse(payload);
      EXPECT_EQ(event["peer_id"], p2p::PeerId::from_bytes(owner.peer).value().to_base58());
      heard.push_back(event["wait"]);
    }
    EXPECT_EQ(heard, c.waits);
    std::uint64_t waited = 0;
    for (auto wait : c.waits) waited += wait;
    // There is one read more than there are waits, each with up to 4 s of repeats, plus 1 s for
    // the step of the clock. Throttled for good this allows 60 + 4 * 6 + 1 = 85 s, throttled once
    // 2 + 4 * 2 + 1 = 11 s.
    EXPECT_LE(took, std::chrono::seconds(waited + 4 * (c.waits.size() + 1) + 1)) << "the waits and the transport's repeats, no more";
  }
}

TEST_F(LinkRequest, ALinkThatCannotBeUsedAsksNoNode) {
  fx->offer_inboxes({"http://n0"});
  const std::string good = owner.link();
  // Properly signed by the requester, so it passes as a link and is turned away only for being
  // their own; that is an outcome and not an error.
  const std::string own = owner.link_signed_by(fx->env->identity);
  struct Case {
    const char* name;
    std::string url;
    tl::expected<RequestOutcome, std::string> expected;
  };
  // The bad signature changes the last character but one, since the final character of a base64url
  // text can hold bits that do not count. The long link comes to 2,050 bytes, and its closing "x"
  // keeps the filling blanks from being trimmed away, which would leave a good link.
  const Case cases[] = {
      {"garbage", "corvetail://chat/nada", tl::unexpected(std::string("Este enlace no es válido."))},
      {"a bad signature", good.substr(0, good.size() - 2) + (good[good.size() - 2] == 'A' ? "B" : "A") + good.back(),
       tl::unexpected(std::string("Este enlace no es válido."))},
      {"over 2,048 bytes", good + std::string(2'049 - good.size(), ' ') + "x", tl::unexpected(std::string("Este enlace no es válido."))},
      {"expired at exactly its second", owner.link(static_cast<std::uint64_t>(kAskedAt)),
       tl::unexpected(std::string("Este enlace ha caducado. Pídele uno nuevo."))},
      {"the user's own link", own, RequestOutcome{"", RequestStatus::Unavailable, RequestReason::Self}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(c.url), c.expected);
  }
  // Checked once after the loop: the cases share one fixture, so a read by any of them would show
  // here.
  EXPECT_TRUE(record_reads().empty());
  fx->nodes.answer("http://n0", 404, R"({"error":"not_found"})");
  // Together with the case above this fixes the limit: expiry equal to now is refused, expiry one
  // second later is still asked.
  EXPECT_EQ(ask(owner.link(static_cast<std::uint64_t>(kAskedAt + 1))).value().reason, RequestReason::NoContact)
      << "a second before its expiry the link still asks";
  // Exactly one read, at the address named in the link, and it comes from this last ask.
  EXPECT_EQ(record_reads(), std::vector<std::string>{"http://n0 /inbox/" + base64url_encode(owner.inbox_addr) + "/delivery"});
}

}  // namespace
}  // namespace corvetail::app::pchat
