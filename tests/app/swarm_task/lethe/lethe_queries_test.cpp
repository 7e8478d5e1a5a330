// The lethe-query protocol on the network task, over a real request-response member: the six
// sends and their drop when the protocol is not mounted, each answer reaching the reply filed
// for it (or the failure its table gives), failed requests, and attestations taken in whether
// pushed or answered, with no one waiting, and logged within a budget.
#include "app/swarm_task/lethe/lethe_queries.hpp"

#include <gtest/gtest.h>

#include "app/swarm_task/lethe/attestation_intake.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

namespace lq = core::lethe_request;
namespace lr = core::lethe_response;
using Event = core::LetheQueryEvent;
using Message = p2p::request_response::RequestResponseMessage<core::LetheQueryRequest, core::LetheQueryResponse>;

// The fixed wall clock for the whole file. Records are made fresh, stale or ahead by an offset
// from it, so their age at the check is exact and no test depends on real time.
constexpr std::uint64_t kNow = 1'700'000'000'000'000'000ull;

// Full support lets the member both send requests and take them. The timer source is made here and
// kept by nobody outside, so no test can advance it: failures are fed in as events, not waited
// for.
LetheQueryMember lethe_member() {
  return LetheQueryMember(
      {}, {{p2p::StreamProtocol::try_from_owned("/crvt3/lethe-query/1.1.0").value(), p2p::request_response::ProtocolSupport::Full}},
      {}, std::make_shared<p2p::ManualTimerSource>());
}

/// The answer, or none when the reply closed unanswered; the wait must be over.
template <class T>
std::optional<T> received(p2p::OneshotReceiver<T>& receiver) {
  // Polls once and does not wait. A reply still pending fails the test here, so a caller that gets
  // none after a clean poll knows the reply was closed.
  p2p::CountingWaker waker;
  auto cx = waker.context();
  auto polled = receiver.poll(cx);
  EXPECT_TRUE(polled.is_ready());
  if (!polled.is_ready()) return std::nullopt;
  return polled.take();
}

// The signature covers the content id. A test that changes `content_id` afterwards therefore holds
// a record that fails its check, which is how the forged ones are made.
core::Attestation attestation(const p2p::Keypair& key, std::string_view cid, std::uint64_t at) {
  return core::sign_attestation(key, cid, at);
}

// The two tables are shared with the object under test, so a test reads what the intake did
// straight from them. gtest builds a new fixture for each test, so no counts carry over.
class LetheQueriesTest : public ::testing::Test {
 protected:
  // Leaves the store and the monotonic clock unset. The test of the log budget builds its own
  // parts because it has to move that clock.
  LetheQueries queries() {
    LetheQueryParts parts;
    parts.holders = holders_;
    parts.batch = batch_;
    parts.now_ns = [] { return kNow; };
    return LetheQueries(std::move(parts));
  }
  // Hands in a response as the network would, from a random peer and with no member. The answers
  // still reach their replies, so the request id alone does the matching and settling one needs no
  // member.
  static void answer(LetheQueries& queries, std::uint64_t id, core::LetheQueryResponse response) {
    Event event{Event::Message{p2p::PeerId::random(), Message{Message::Response{{id}, std::move(response)}}}};
    queries.handle_event(event, nullptr);
  }
  // Copies the counts under the lock, so the comparison in the test runs on a stable map with the
  // mutex already free.
  std::map<std::string, std::uint32_t> batch() {
    std::lock_guard lock(batch_->mutex);
    return batch_->counts;
  }

  std::shared_ptr<core::AttestationHolders> holders_ = std::make_shared<core::AttestationHolders>();
  std::shared_ptr<AttestationBatch> batch_ = std::make_shared<AttestationBatch>();
  p2p::PeerId peer_ = p2p::PeerId::random();
};

// A null member stands for the protocol not being mounted. The command still counts as handled
// (true), since it belongs here even though nothing can be sent.
TEST_F(LetheQueriesTest, WithoutTheProtocolEachCommandIsDroppedWithItsWarning) {
  auto queries = this->queries();
  auto [list_reply, list_answer] = p2p::oneshot<Result<lr::ListByShardResp>>();
  auto [has_reply, has_answer] = p2p::oneshot<bool>();
  auto [many_reply, many_answer] = p2p::oneshot<Bytes>();
  auto [notify_reply, notify_answer] = p2p::oneshot<bool>();
  const auto key = p2p::Keypair::generate_ed25519();
  // Signed for "x" and then given bytes that are not UTF-8, so the record is bad in two ways. The
  // drop must still produce its one ordinary warning.
  core::Attestation not_utf8 = attestation(key, "x", kNow);
  not_utf8.content_id = {0xff, 0xfe};
  struct Case {
    SwarmCommand command;
    const char* kind;
  };
  std::vector<Case> cases;
  cases.push_back({{command::LetheListByShard{peer_, {"ab", 8, 0, 10}, std::move(list_reply)}}, "ListByShard"});
  cases.push_back({{command::LetheHasCid{peer_, "c", std::move(has_reply)}}, "HasCid"});
  cases.push_back({{command::LetheHasCids{{"c"}, peer_, std::move(many_reply)}}, "HasCids"});
  cases.push_back({{command::LetheNotify{peer_, {"c", 1, ""}, std::move(notify_reply)}}, "Notify"});
  cases.push_back({{command::AttestationPush{peer_, not_utf8}}, "AttestationPush"});
  cases.push_back({{command::AttestationQuery{peer_, {"c"}}}, "AttestationQuery"});
  p2p::testing::LogCapture log;
  for (auto& c : cases) {
    EXPECT_TRUE(queries.handle_command(c.command, nullptr)) << c.kind;
    c.command = SwarmCommand{command::KeepAlive{}};  // the command and its reply end here
    // The word after the kind matters: without it the search for HasCid would also match the
    // HasCids line, and the count would be 2.
    EXPECT_EQ(log.lines_with(std::string("[LETHE] lethe-query no montado en este build; ") + c.kind + " descartado").size(), 1u)
        << c.kind;
  }
  // None differs from false here: the reply closed with no answer at all, while a request that was
  // sent and failed answers false.
  EXPECT_EQ(received(has_answer), std::nullopt) << "the asker's wait ends at once";
  EXPECT_EQ(received(list_answer), std::nullopt);
  EXPECT_EQ(received(many_answer), std::nullopt);
  EXPECT_EQ(received(notify_answer), std::nullopt);
  // A dropped send must file nothing, because no response or failure would ever come to remove the
  // entry.
  EXPECT_EQ(queries.pending(), 0u);

  // False tells the caller that the command belongs to someone else and is still to be handled.
  SwarmCommand other{command::KeepAlive{}};
  EXPECT_FALSE(queries.handle_command(other, nullptr));
}

// Seven sends are filed together. Ids 1 to 4 get the kind of answer they asked for, and ids 5 to 7
// get another kind, which must settle them with a failure value instead of leaving them waiting.
TEST_F(LetheQueriesTest, EachAnswerReachesItsReplyAndAWrongKindGivesTheTablesFailure) {
  auto member = lethe_member();
  auto queries = this->queries();
  // Request ids are handed out in the order sent, from 1.
  auto [notify_reply, notify_answer] = p2p::oneshot<bool>();
  auto [has_reply, has_answer] = p2p::oneshot<bool>();
  auto [many_reply, many_answer] = p2p::oneshot<Bytes>();
  auto [list_reply, list_answer] = p2p::oneshot<Result<lr::ListByShardResp>>();
  auto [wrong_notify_reply, wrong_notify_answer] = p2p::oneshot<bool>();
  auto [wrong_many_reply, wrong_many_answer] = p2p::oneshot<Bytes>();
  auto [wrong_list_reply, wrong_list_answer] = p2p::oneshot<Result<lr::ListByShardResp>>();
  // The position in this list decides the id: the first Notify is 1, the last ListByShard is 7.
  // Inserting a command before the end shifts the ids that the answers below name.
  std::vector<SwarmCommand> commands;
  commands.push_back({command::LetheNotify{peer_, {"c", 1, "video/mp4"}, std::move(notify_reply)}});
  commands.push_back({command::LetheHasCid{peer_, "c", std::move(has_reply)}});
  commands.push_back({command::LetheHasCids{{"a", "b", "c"}, peer_, std::move(many_reply)}});
  commands.push_back({command::LetheListByShard{peer_, {"ab", 8, 0, 10}, std::move(list_reply)}});
  commands.push_back({command::LetheNotify{peer_, {"d", 1, ""}, std::move(wrong_notify_reply)}});
  commands.push_back({command::LetheHasCids{{"a"}, peer_, std::move(wrong_many_reply)}});
  commands.push_back({command::LetheListByShard{peer_, {"ab", 8, 0, 10}, std::move(wrong_list_reply)}});
  // Stops at the first send not taken, since the ids after it would no longer fit the answers.
  for (auto& command : commands) ASSERT_TRUE(queries.handle_command(command, &member));
  EXPECT_EQ(queries.pending(), 7u);

  // Comes while all seven still wait, so an entry removed by mistake would show as 6.
  answer(queries, 999, lr::NotifyAck{true});
  EXPECT_EQ(queries.pending(), 7u) << "an id no one filed settles nothing";
  answer(queries, 1, lr::NotifyAck{true});
  answer(queries, 2, lr::HasCid{true, 0});
  answer(queries, 3, lr::HasCidsResp{{true, false, true}});
  const lr::ListByShardResp page{{"ab01", "ab02"}, true, 77};
  answer(queries, 4, page);
  // From here the kinds are crossed: a Notify gets HasCid, a HasCids gets NotifyAck and a
  // ListByShard gets HasCidsResp.
  answer(queries, 5, lr::HasCid{true, 0});
  answer(queries, 6, lr::NotifyAck{true});
  answer(queries, 7, lr::HasCidsResp{{true}});
  EXPECT_EQ(queries.pending(), 0u);

  EXPECT_EQ(received(notify_answer), true);
  EXPECT_EQ(received(has_answer), true);
  // Each flag becomes one byte in the order the ids were asked: true, false, true for a, b, c
  // gives 1, 0, 1.
  EXPECT_EQ(received(many_answer), (Bytes{1, 0, 1}));
  EXPECT_EQ(received(list_answer), std::optional<Result<lr::ListByShardResp>>(page));
  // The HasCid that came back carried true, so false here shows that the kind is checked before
  // the value is used.
  EXPECT_EQ(received(wrong_notify_answer), false);
  EXPECT_EQ(received(wrong_many_answer), Bytes{});
  auto wrong_list = received(wrong_list_answer);
  // Two layers: the outer one says a reply came, the inner one whether the listing worked. A wrong
  // kind must send an error, not just close the reply.
  ASSERT_TRUE(wrong_list && !wrong_list->has_value());
  EXPECT_EQ(wrong_list->error().message, "unexpected HasCidsResp response");
}

// A failure still sends a value to each waiter: false for Notify and HasCid, an empty list for
// HasCids, an error for ListByShard. This differs from the unmounted case, where the replies
// close.
TEST_F(LetheQueriesTest, AFailedRequestAnswersItsWaiterByTable) {
  auto member = lethe_member();
  auto queries = this->queries();
  auto [notify_reply, notify_answer] = p2p::oneshot<bool>();
  auto [has_reply, has_answer] = p2p::oneshot<bool>();
  auto [many_reply, many_answer] = p2p::oneshot<Bytes>();
  auto [list_reply, list_answer] = p2p::oneshot<Result<lr::ListByShardResp>>();
  std::vector<SwarmCommand> commands;
  commands.push_back({command::LetheNotify{peer_, {"c", 1, ""}, std::move(notify_reply)}});
  commands.push_back({command::LetheHasCid{peer_, "c", std::move(has_reply)}});
  commands.push_back({command::LetheHasCids{{"c"}, peer_, std::move(many_reply)}});
  commands.push_back({command::LetheListByShard{peer_, {"ab", 8, 0, 10}, std::move(list_reply)}});
  for (auto& command : commands) ASSERT_TRUE(queries.handle_command(command, &member));
  // The ids follow the send order, so 1 is the Notify and 4 the listing. The timeout is handed in
  // ready-made; no clock has to run out.
  for (std::uint64_t id = 1; id <= 4; ++id) {
    Event failed{Event::OutboundFailure{peer_, {id}, {p2p::request_response::OutboundFailure::Kind::Timeout, std::nullopt}}};
    queries.handle_event(failed, &member);
  }
  EXPECT_EQ(queries.pending(), 0u);
  EXPECT_EQ(received(notify_answer), false);
  EXPECT_EQ(received(has_answer), false);
  // Empty, not one zero byte: a real answer has a byte per id asked, so the asker can tell a
  // failed request from a peer that lacks the object.
  EXPECT_EQ(received(many_answer), Bytes{});
  auto list = received(list_answer);
  ASSERT_TRUE(list && !list->has_value());
  EXPECT_EQ(list->error().message, "outbound failure");
}

// Both ways in end at the same intake and the same two tables. A query's answer is taken in
// without a filed reply, and a push is taken in and also acknowledged.
TEST_F(LetheQueriesTest, PushedAndAnsweredAttestationsAreTakenInWithNoOneWaiting) {
  auto member = lethe_member();
  auto queries = this->queries();
  const auto a = p2p::Keypair::generate_ed25519();
  const auto b = p2p::Keypair::generate_ed25519();

  // A query's answer arrives under an id no table holds.
  answer(queries, 41, lr::AttestationResponse{{attestation(a, "cid-1", kNow), attestation(b, "cid-1", kNow - 1),
                                               attestation(a, "cid-2", kNow - 400'000'000'000ull)}});
  // The whole map is compared, so it also shows that cid-2 has no entry. Its record is 400 s old,
  // past the age the intake accepts, while a and b each add one to cid-1.
  EXPECT_EQ(batch(), (std::map<std::string, std::uint32_t>{{"cid-1", 2}})) << "the stale one is not counted";
  EXPECT_EQ(holders_->holders("cid-1").size(), 2u);

  // A pushed one is answered with the intake's verdict.
  auto [good_channel, good_ack] = p2p::oneshot<core::LetheQueryResponse>();
  // The response channel wraps the sending half of a oneshot, so the test plays the remote peer
  // and reads the acknowledgement from the other half.
  Event pushed{Event::Message{peer_, Message{Message::Request{{1}, lq::AttestationPush{attestation(b, "cid-3", kNow)},
                                                              p2p::request_response::ResponseChannel<core::LetheQueryResponse>(
                                                                  std::move(good_channel))}}}};
  queries.handle_event(pushed, &member);
  // Signed for cid-4, then renamed to cid-5: the signature no longer fits, so the push is
  // acknowledged with false and cid-5 gains no holder.
  auto forged = attestation(b, "cid-4", kNow);
  forged.content_id = Bytes{'c', 'i', 'd', '-', '5'};
  auto [bad_channel, bad_ack] = p2p::oneshot<core::LetheQueryResponse>();
  Event forged_push{Event::Message{peer_, Message{Message::Request{{2}, lq::AttestationPush{forged},
                                                                   p2p::request_response::ResponseChannel<core::LetheQueryResponse>(
                                                                       std::move(bad_channel))}}}};
  queries.handle_event(forged_push, &member);
  EXPECT_EQ(received(good_ack), core::LetheQueryResponse(lr::AttestationPushAck{true}));
  EXPECT_EQ(received(bad_ack), core::LetheQueryResponse(lr::AttestationPushAck{false}));
  EXPECT_EQ(holders_->holders("cid-5").size(), 0u);
  EXPECT_EQ(batch().at("cid-3"), 1u);
}

// Anyone can push, so the line comes only for a record that passed its checks, and no more
// of them than the budget lets through in a minute.
TEST_F(LetheQueriesTest, APushedAttestationIsLoggedAfterItsCheckWithinTheLogBudget) {
  auto member = lethe_member();
  // Drives the log budget alone. Record ages are judged by the fixed `now_ns`, so advancing this
  // clock opens a new budget window without making the records stale.
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  LetheQueryParts parts;
  parts.holders = holders_;
  parts.batch = batch_;
  parts.now_ns = [] { return kNow; };
  parts.monotonic_now = [timers] { return timers->now(); };
  LetheQueries queries(std::move(parts));
  const auto key = p2p::Keypair::generate_ed25519();
  std::uint64_t next_id = 1;
  // Each push has its own id and channel, and its acknowledgement is read right after the event,
  // so the handler must answer before it returns.
  auto push = [&](core::Attestation record) {
    auto [channel, ack] = p2p::oneshot<core::LetheQueryResponse>();
    Event pushed{Event::Message{peer_, Message{Message::Request{{next_id++}, lq::AttestationPush{std::move(record)},
                                                                p2p::request_response::ResponseChannel<core::LetheQueryResponse>(
                                                                    std::move(channel))}}}};
    queries.handle_event(pushed, &member);
    return received(ack);
  };
  p2p::testing::LogCapture log;
  auto forged = attestation(key, "cid-1", kNow);
  forged.content_id = Bytes{'o', 't', 'r', 'o'};
  EXPECT_EQ(push(forged), core::LetheQueryResponse(lr::AttestationPushAck{false}));
  // Searches for the bare tag, so a line of any wording under it would fail the test.
  EXPECT_TRUE(log.lines_with("[ATTEST-PUSH-IN]").empty()) << "a forged record leaves no line";

  // Eight more than the budget. Each has its own id, so the holders table must grow by one per
  // push, while the last eight leave no line.
  const int pushes = p2p::kLogBudgetLines + 8;
  for (int i = 0; i < pushes; ++i) {
    EXPECT_EQ(push(attestation(key, "cid-" + std::to_string(i), kNow)),
              core::LetheQueryResponse(lr::AttestationPushAck{true}));
  }
  EXPECT_EQ(log.lines_with("[ATTEST-PUSH-IN] from peer=").size(), static_cast<std::size_t>(p2p::kLogBudgetLines));
  EXPECT_EQ(holders_->cid_count(), static_cast<std::size_t>(pushes)) << "the budget holds back lines, never records";

  // After a full window one more push is logged again, along with a summary of the 8 held back.
  // The summary lacks "from peer=", so the second count rises by just one.
  timers->advance(p2p::kLogBudgetWindow);
  (void)push(attestation(key, "cid-late", kNow));
  EXPECT_EQ(log.lines_with("[ATTEST-PUSH-IN] 8 pushed attestation log lines left out").size(), 1u);
  EXPECT_EQ(log.lines_with("[ATTEST-PUSH-IN] from peer=").size(), static_cast<std::size_t>(p2p::kLogBudgetLines) + 1);
}

// The fixture gives no store, so the question whether an object is held cannot be answered. A push
// needs only the holders and the batch.
TEST_F(LetheQueriesTest, WithoutAStoreOnlyPushesAreAnswered) {
  auto member = lethe_member();
  auto queries = this->queries();
  auto [channel, answer] = p2p::oneshot<core::LetheQueryResponse>();
  Event asked{Event::Message{peer_, Message{Message::Request{{1}, lq::HasCid{"c"},
                                                             p2p::request_response::ResponseChannel<core::LetheQueryResponse>(
                                                                 std::move(channel))}}}};
  queries.handle_event(asked, &member);
  // Overwriting the event destroys a channel the handler may have left in it. Otherwise the reply
  // could still be open and the poll below would find it pending.
  asked.value = Event::ResponseSent{peer_, {1}};  // the event and its channel end here
  EXPECT_EQ(received(answer), std::nullopt) << "the channel is dropped unanswered";
}

// The rows run in order over one pair of tables, so each builds on those before it. Reordering
// them changes the expected counts.
TEST(AttestationIntake, ChecksComeFirstAndEachAttesterCountsOnceWithItsNewestTime) {
  core::AttestationHolders holders;
  AttestationBatch batch;
  const auto a = p2p::Keypair::generate_ed25519();
  const auto b = p2p::Keypair::generate_ed25519();
  struct Case {
    const char* what;
    core::Attestation record;
    std::uint8_t verdict;
    std::uint32_t queued;  // the id's count after the record, 0 when none is queued
  } cases[] = {
      {"61 s ahead", core::sign_attestation(a, "cid", kNow + 61'000'000'000ull), 0, 0},
      {"301 s old", core::sign_attestation(a, "cid", kNow - 301'000'000'000ull), 0, 0},
      {"fresh", core::sign_attestation(a, "cid", kNow - 10), 1, 1},
      {"same attester, newer", core::sign_attestation(a, "cid", kNow), 1, 1},
      {"same attester, older", core::sign_attestation(a, "cid", kNow - 20), 1, 1},
      {"a second attester", core::sign_attestation(b, "cid", kNow), 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ingest_attestation(c.record, holders, batch, kNow), c.verdict) << c.what;
    std::lock_guard lock(batch.mutex);
    const auto queued = batch.counts.find("cid");
    // A missing entry reads as 0, which lets the refused rows check that nothing was queued for
    // them.
    EXPECT_EQ(queued == batch.counts.end() ? 0u : queued->second, c.queued) << c.what;
  }
  // The times for a came as kNow - 10, kNow, then kNow - 20. The older one was accepted with
  // verdict 1 but must not turn the stored time back.
  EXPECT_EQ(holders.holders("cid").at(p2p::PeerId::from_public_key(a.public_key())), kNow);

  // A content id that is not UTF-8 is refused before any table is touched, even signed.
  core::Attestation raw;
  // 0xc3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. The record is then signed
  // over these very bytes, so the encoding is the one thing left to refuse.
  raw.content_id = {0xc3, 0x28};
  raw.attester = a.public_key().encode_protobuf();
  raw.timestamp_ns = kNow;
  raw.signature = a.sign(core::attestation_signed_bytes(raw.content_id, raw.attester, kNow)).value();
  EXPECT_TRUE(core::verify_attestation(raw, kNow, core::kAttestationMaxAgeNs)) << "the record itself is sound";
  EXPECT_EQ(ingest_attestation(raw, holders, batch, kNow), 0);
  EXPECT_EQ(holders.cid_count(), 1u);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
