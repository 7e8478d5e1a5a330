// Finding a group member's delivery record in their contact slots, against scripted nodes, and
// asking them for a chat through the group: the reasons told apart, the record chosen, and the
// request sent to the inbox the record names.
#include "app/pchat/requests/contact_lookup.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/pchat/requests/request_from_group.hpp"
#include "core/crypto/pchat_contact_slot.hpp"
#include "core/crypto/pchat_delivery_record.hpp"
#include "core/crypto/pchat_group_macs.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/pchat_outbox.hpp"
#include "p2p/util/base64url.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/app/task_driver.hpp"
#include "tests/core/records/pchat_samples.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;
namespace samples = core::pchat_samples;

const std::string kLookupGroup(32, 'c');
constexpr std::array<std::uint8_t, 32> kLookupKey = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                                     7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9};

// Turns a task with a result into one without, which is the form the driver runs. The result lands
// in `out`, so `out` must outlive the task; it stays empty when the task does not end.
template <class T>
p2p::Task<void> lookup_kept(p2p::Task<T> task, std::optional<T>& out) {
  out = co_await std::move(task);
}

/// One node's answer to one slot.
struct SlotAnswer {
  // OtherNotFound is a 404 whose body lacks the not_found error, which the lookup must not take
  // for a slot known to be empty. `epoch` and `age` matter for Record alone.
  enum Kind { NotFound, OtherNotFound, Silent, Record, OtherMember } kind = NotFound;
  std::uint32_t epoch = 0;
  std::int64_t age = 0;
};
const SlotAnswer kNF{SlotAnswer::NotFound};
const SlotAnswer kNF404{SlotAnswer::OtherNotFound};
const SlotAnswer kSilent{SlotAnswer::Silent};
SlotAnswer record(std::uint32_t epoch, std::int64_t age) { return {SlotAnswer::Record, epoch, age}; }

// Gives the lookup one group with a stored key, and plays the nodes that hold the member's slots.
// The tests queue answers with script() and read the outcome through lookup() or run().
class ContactLookupTest : public ::testing::Test, protected testing::ServiceFixture {
 protected:
  ContactLookupTest() {
    core::Group group;
    group.id = kLookupGroup;
    group.name = "Vecinos";
    EXPECT_TRUE(core::upsert_group(*store, group));
    // The key is stored as hex text, while sealed_slot uses the same bytes directly. Both must
    // come from kLookupKey, or the blobs made here would not open in the lookup.
    EXPECT_TRUE(core::upsert_group_key(*store, kLookupGroup, hex_encode(kLookupKey), 1));
  }
  /// The member's record of `epoch`, made `age` seconds ago, sealed for `slot` of `owner`.
  std::string sealed_slot(const p2p::Keypair& owner, std::uint8_t slot, std::uint32_t epoch, std::int64_t age) {
    const auto secret = core::pchat_identity_secret(owner);
    // The time is taken back from the test's clock: with now at 1'700'000'000, an age of 900 gives
    // 1'699'999'100, and lookup() subtracts it again to print 900.
    auto built = core::build_delivery_record(owner, core::derive_inbox_identity(secret, epoch),
                                             core::derive_inbox_kem_keys(secret, epoch),
                                             static_cast<std::uint64_t>(env->now - age));
    EXPECT_TRUE(built);
    // The epoch is set after the record is built, so signing comes after that, over the record as
    // it will be sealed.
    built->epoch = epoch;
    EXPECT_TRUE(core::sign_delivery_record(*built, owner));
    const Bytes owner_peer = samples::peer_of(owner);
    // The address depends on the group key, the owner and the slot number, and the sealing takes
    // it too, so a blob has to be served for the slot it was made for.
    const auto address = core::contact_slot_address(kLookupKey, owner_peer, slot);
    auto sealed = core::seal_contact_slot(kLookupKey, owner_peer, address, *built);
    EXPECT_TRUE(sealed);
    return R"({"blob":")" + base64url_encode(*sealed) + R"("})";
  }
  // The position in `answers` is the slot number. The scripted transport hands out answers in the
  // order they were queued and does not look at the path, so this relies on a node being asked for
  // its slots in ascending order.
  void script(const std::string& node, const std::vector<SlotAnswer>& answers) {
    for (std::size_t slot = 0; slot < answers.size(); ++slot) {
      const auto& answer = answers[slot];
      const auto number = static_cast<std::uint8_t>(slot);
      switch (answer.kind) {
        case SlotAnswer::NotFound: nodes.answer(node, 404, R"({"error":"not_found"})"); break;
        case SlotAnswer::OtherNotFound: nodes.answer(node, 404, "{}"); break;
        case SlotAnswer::Silent: nodes.silent(node); break;
        case SlotAnswer::Record: nodes.answer(node, 200, sealed_slot(member, number, answer.epoch, answer.age)); break;
        // The stranger's record is fresh and well formed, but sealed under the stranger's own peer
        // id and address. If the lookup accepted it, the case would read "Found 1 0" instead of
        // failing to open.
        case SlotAnswer::OtherMember: nodes.answer(node, 200, sealed_slot(stranger, number, 1, 0)); break;
      }
    }
  }
  // Runs a task to its end on the manual timers, so waits such as timeouts cost no real time. When
  // the task does not end, the failure is recorded and a default T is returned, so T needs a
  // default constructor.
  template <class T>
  T run(p2p::Task<T> task) {
    std::optional<T> out;
    // The driver is declared after `out` and is therefore destroyed first, so a task still pending
    // cannot outlive the place it writes to.
    app::testing::TaskDriver driver(timers, p2p::boxed(lookup_kept(std::move(task), out)));
    EXPECT_TRUE(driver.advance(60s, 100ms)) << "the task never ended";
    return out ? std::move(*out) : T{};
  }
  // Flattens the result into text that a table row can hold: "Found", the epoch and the age in
  // seconds, or the name of the reason. Whatever is none of the three alternatives tested for
  // counts as NoNodes.
  std::string lookup() {
    const auto found = run(lookup_contact_slot(service, kLookupGroup, samples::peer_of(member)));
    if (const auto* record = std::get_if<contact_lookup::Found>(&found)) {
      EXPECT_EQ(record->record.peer, samples::peer_of(member));
      return "Found " + std::to_string(record->record.epoch) + " " + std::to_string(env->now - static_cast<std::int64_t>(record->record.ts));
    }
    if (std::holds_alternative<contact_lookup::NotAccepting>(found)) return "NotAccepting";
    if (std::holds_alternative<contact_lookup::NoContact>(found)) return "NoContact";
    return "NoNodes";
  }

  p2p::Keypair member = samples::keypair(21);
  p2p::Keypair stranger = samples::keypair(22);
};

TEST_F(ContactLookupTest, TheAnswersOfEveryNodeAndSlotDecide) {
  struct Case {
    std::string_view what;
    std::vector<SlotAnswer> a, b;
    std::string expected;
  };
  const SlotAnswer kStranger{SlotAnswer::OtherMember};
  // The age limit is 120 × 86'400 = 10'368'000 seconds and is inclusive. NotAccepting needs
  // not_found from every slot of both nodes: one silent node, an expired record or a blob that
  // does not open turns it into NoContact. Between records the epoch is compared before the time,
  // so epoch 3 aged 900 beats epoch 2 aged 500 although it was made 400 seconds earlier.
  const std::vector<Case> cases = {
      {"every answer not_found", {kNF, kNF, kNF, kNF}, {kNF, kNF, kNF, kNF}, "NotAccepting"},
      {"one node silent, the other not_found", {kNF, kNF, kNF, kNF}, {kSilent, kSilent, kSilent, kSilent}, "NoContact"},
      {"every node silent", {kSilent, kSilent, kSilent, kSilent}, {kSilent, kSilent, kSilent, kSilent}, "NoNodes"},
      {"404 without not_found is no answer", {kNF404, kNF404, kNF404, kNF404}, {kNF404, kNF404, kNF404, kNF404}, "NoNodes"},
      {"exactly 120 days old is used", {kNF, kNF, record(1, 10'368'000), kNF}, {kNF, kNF, kNF, kNF}, "Found 1 10368000"},
      {"one second older is not", {kNF, kNF, record(1, 10'368'001), kNF}, {kNF, kNF, kNF, kNF}, "NoContact"},
      {"a higher epoch wins over a later time", {record(2, 500), record(3, 900), kNF, kNF}, {kNF, kNF, kNF, kNF}, "Found 3 900"},
      {"the same epoch: the later time wins", {record(3, 900), kNF, kNF, kNF}, {record(3, 100), kNF, kNF, kNF}, "Found 3 100"},
      {"a later slot is read after a found one", {record(1, 50), kNF, kNF, record(4, 60)}, {kNF, kNF, kNF, kNF}, "Found 4 60"},
      {"a slot sealed for someone else does not open", {kStranger, kNF, kNF, kNF}, {kNF, kNF, kNF, kNF}, "NoContact"},
  };
  for (const auto& c : cases) {
    // A fresh node table: silent nodes of one case offer no inbox to the next.
    service = std::make_shared<PchatService>(env, nodes.transport(timers), PchatServiceConfig{std::nullopt, 10, kServiceRetryPolicy});
    // This has to follow the making of the service, because the inbox marks are set on the service
    // object and the new one starts without them.
    offer_inboxes({"http://a", "http://b"});
    // Answers left over from the previous case would be served first and shift this case's answers
    // to the wrong slots.
    nodes.answers.clear();
    nodes.calls.clear();
    script("http://a", c.a);
    script("http://b", c.b);
    EXPECT_EQ(lookup(), c.expected) << c.what;
    // A set of node and path, so a slot asked twice counts once. The size of 8 (two nodes × four
    // slots) thus shows that every slot was covered, even after a record was found, and does not
    // limit how many requests were made.
    std::set<std::pair<std::string, std::string>> asked;
    for (const auto& [node, request] : nodes.calls) {
      EXPECT_TRUE(request.headers.empty()) << c.what << ": a slot is read unsigned";
      EXPECT_TRUE(request.path.starts_with("/contact/")) << request.path;
      asked.emplace(node, request.path);
    }
    EXPECT_EQ(asked.size(), 8u) << c.what << ": four slots on both nodes, always";
  }
}

TEST_F(ContactLookupTest, WithoutGroupKeyOrNodesNothingIsAsked) {
  EXPECT_EQ(lookup(), "NoNodes") << "no node offers an inbox";
  offer_inboxes({"http://a"});
  // lookup() is tied to kLookupGroup, so the call is made directly here. Index 2 is the place of
  // NoContact among the result's alternatives; reordering them would break this check.
  EXPECT_EQ(run(lookup_contact_slot(service, std::string(32, 'd'), samples::peer_of(member))).index(), 2u)
      << "a group without a key: no contact";
  EXPECT_TRUE(nodes.calls.empty());
}

TEST_F(ContactLookupTest, AskingAMemberReadsTheInboxFirstThenSendsToTheInboxTheirSlotNames) {
  offer_inboxes({"http://a"});
  using Asked = tl::expected<RequestOutcome, std::string>;
  auto ask = [&](std::string peer_text) { return run(request_from_group(service, kLookupGroup, std::move(peer_text))); };
  const std::string member_text = p2p::PeerId::from_public_key(member.public_key()).to_base58();

  EXPECT_EQ(ask("no es un peer"), Asked(RequestOutcome{"", RequestStatus::Unavailable, RequestReason::NoContact}));
  EXPECT_TRUE(nodes.calls.empty()) << "an unreadable peer id asks no node";
  // Asking for oneself still reads the own inbox first and uses up this answer. Were it left in
  // the queue, the slot answers scripted below would each arrive one request late.
  nodes.answer("http://a", 200, R"({"items":[]})");
  EXPECT_EQ(ask(p2p::PeerId::from_public_key(env->identity.public_key()).to_base58()),
            Asked(RequestOutcome{"", RequestStatus::Unavailable, RequestReason::Self}));

  nodes.calls.clear();
  // The queue follows the order of the requests: one empty inbox page, four slots, then the 201
  // for the posted request. That makes 1 + 4 + 1 = 6 calls, at indexes 0 to 5.
  nodes.answer("http://a", 200, R"({"items":[]})");
  script("http://a", {kNF, record(2, 10), kNF, kNF});
  nodes.answer("http://a", 201, R"({"id":"00"})");
  // The spaces and the line end around the id check that pasted text is trimmed before it is read
  // as a peer id.
  const auto asked = ask("  " + member_text + "\n");
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->status, RequestStatus::Sent);
  ASSERT_EQ(nodes.calls.size(), 6u);
  EXPECT_TRUE(nodes.calls[0].second.path.starts_with("/inbox/")) << "the own inbox is read before asking";
  // The slot's record was made for epoch 2, so deriving the member's inbox for that epoch gives
  // the address the record carries. Another epoch would give another address.
  const auto secret = core::pchat_identity_secret(member);
  const std::string member_inbox = core::derive_inbox_identity(secret, 2).address;
  EXPECT_EQ(nodes.calls[5].second.path, "/inbox/" + member_inbox) << "the request goes to the slot's inbox";
  const auto chat = core::get_direct_chat(*store, asked->chat_id).value();
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->via_group_id, kLookupGroup);
  EXPECT_EQ(chat->via_group_name, "Vecinos");

  // No answer is queued any more, so a request made here would get a timeout. Existing with the
  // same chat id therefore has to come from the stored chat.
  EXPECT_EQ(ask(member_text), Asked(RequestOutcome{asked->chat_id, RequestStatus::Existing, RequestReason::None}))
      << "asking again finds the chat";
}

}  // namespace
}  // namespace corvetail::app::pchat
