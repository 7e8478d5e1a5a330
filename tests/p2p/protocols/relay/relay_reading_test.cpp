/*
 * Checks how decoded relay messages are turned into results or into precise errors, without
 * streams or timers: answers to reserve and connect, requests on the hop and stop streams, and the
 * status sent back to a circuit's source. Small builders make a message, and the tests then change
 * single fields and compare the result or the error's text. The current time is passed in as a
 * plain number, so renewal delays can be checked exactly.
 */
#include "p2p/protocols/relay/relay_reading.hpp"

#include <gtest/gtest.h>

namespace corvetail::p2p::relay {
namespace {

constexpr std::uint64_t kNow = 1'700'000'000;
const Bytes kReadingAddress = Multiaddr::parse("/ip4/203.0.113.5/tcp/4001")->to_vec();

HopMessage status_answer(std::optional<Status> status) {
  HopMessage answer;
  answer.type = HopMessage::Type::Status;
  answer.status = status;
  return answer;
}

HopMessage granted(std::uint64_t expire, std::vector<Bytes> addrs = {kReadingAddress}) {
  HopMessage answer = status_answer(Status::Ok);
  answer.reservation = Reservation{expire, std::move(addrs), std::nullopt};
  return answer;
}

// "renew after Ns" or the error's text (the violation's text for a protocol error).
std::string reserve_outcome(const HopMessage& answer) {
  // A protocol error's own text is just "Protocol error", so the violation inside it is preferred;
  // that lets a row tell a wrong type from a missing field.
  auto read = read_reserve_answer(answer, kNow);
  if (read) return "renew after " + std::to_string(read->renew_after.count()) + "s";
  return read.error().protocol ? read.error().protocol->to_string() : read.error().to_string();
}

TEST(RelayReadingTest, ReserveAnswers) {
  HopMessage wrong_type = granted(kNow + 100);
  wrong_type.type = HopMessage::Type::Reserve;
  HopMessage connect_type = granted(kNow + 100);
  connect_type.type = HopMessage::Type::Connect;
  HopMessage no_reservation = status_answer(Status::Ok);
  // The delays are the time left minus a quarter of it in whole seconds: 101 - 25 = 76, while 3 -
  // 0 = 3. A reservation that expires right now is accepted with a delay of 0, and one that
  // expired a second ago is refused. One unreadable address beside a good one refuses the whole
  // answer.
  const std::vector<std::pair<HopMessage, std::string>> cases = {
      {granted(kNow + 100), "renew after 75s"},
      {granted(kNow + 101), "renew after 76s"},
      {granted(kNow + 3), "renew after 3s"},
      {granted(kNow + 1), "renew after 1s"},
      {granted(kNow), "renew after 0s"},
      {granted(kNow - 1), "Invalid expiration timestamp in reservation."},
      {no_reservation, "Expected 'reservation' field to be set."},
      {granted(kNow + 100, {}), "Expected at least one address in reservation."},
      {granted(kNow + 100, {kReadingAddress, Bytes{0xff, 0xff}}), "Invalid addresses in reservation."},
      {status_answer(std::nullopt), "Expected 'status' field to be set."},
      {status_answer(Status::ReservationRefused), "Reservation refused."},
      {status_answer(Status::ResourceLimitExceeded), "Remote reported resource limit exceeded."},
      {status_answer(Status::PermissionDenied), "Unexpected message status 'PERMISSION_DENIED'"},
      {wrong_type, "Unexpected message type 'reserve'"},
      {connect_type, "Unexpected message type 'connect'"},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(reserve_outcome(answer), expected);
}

TEST(RelayReadingTest, ConnectAnswers) {
  HopMessage ok = status_answer(Status::Ok);
  ok.limit = Limit{std::nullopt, std::nullopt};
  auto opened = read_connect_answer(ok);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (CircuitLimit{}));  // a limit record without fields: both absent
  // With no limit record the call still succeeds, but the optional inside is empty, unlike the
  // present limit without fields above.
  EXPECT_EQ(*read_connect_answer(status_answer(Status::Ok)), std::nullopt);
  // A refused reservation does not fit as an answer to connect, so the last row ends in the
  // general protocol error.
  const std::vector<std::pair<Status, std::string>> refusals = {
      {Status::ResourceLimitExceeded, "Remote reported resource limit exceeded."},
      {Status::PermissionDenied, "Remote denied permission."},
      {Status::ConnectionFailed, "Relay failed to connect to destination."},
      {Status::NoReservation, "Relay has no reservation for destination."},
      {Status::ReservationRefused, "Protocol error"},
  };
  for (const auto& [status, text] : refusals) EXPECT_EQ(read_connect_answer(status_answer(status)).error().to_string(), text);
}

TEST(RelayReadingTest, RequestsWithoutAUsablePeerAreRefusedOnBothStreams) {
  const PeerId peer = PeerId::random();
  HopMessage connect = connect_request(peer);
  EXPECT_EQ(std::get<ConnectRequest>(*read_hop_request(connect)).destination, peer);
  HopMessage reserve_with_peer = reserve_request();
  // A reserve request has no use for a peer, so even one with an empty id does not fail it.
  reserve_with_peer.peer = Peer{Bytes{}, {}};
  EXPECT_TRUE(std::holds_alternative<ReserveRequest>(*read_hop_request(reserve_with_peer)));
  HopMessage no_peer = connect;
  no_peer.peer.reset();
  HopMessage empty_id = connect;
  empty_id.peer->id.clear();
  EXPECT_EQ(read_hop_request(no_peer).error().to_string(), "Expected 'peer' field to be set.");
  EXPECT_EQ(read_hop_request(empty_id).error().to_string(), "Failed to parse peer id.");
  EXPECT_EQ(read_hop_request(status_answer(Status::Ok)).error().to_string(), "Unexpected message type 'status'");

  StopMessage stop = stop_connect(peer, wire_limit(std::chrono::hours(24), 0));
  auto announced = read_stop_request(stop);
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->src_peer_id, peer);
  EXPECT_EQ(announced->limit, (CircuitLimit{std::chrono::seconds(86400), 0}));
  // The id is cleared before the peer is dropped, because afterwards there is no peer left to
  // change.
  stop.peer->id.clear();
  EXPECT_EQ(read_stop_request(stop).error().to_string(), "Failed to parse peer id.");
  stop.peer.reset();
  EXPECT_EQ(read_stop_request(stop).error().to_string(), "Expected 'peer' field to be set.");
  EXPECT_EQ(read_stop_request(stop_status(Status::Ok)).error().to_string(), "Unexpected message type 'status'");
}

TEST(RelayReadingTest, TheSourceLearnsWhyTheDestinationRefused) {
  StopMessage connect_typed = stop_status(Status::Ok);
  // It still carries status Ok, so a reader that looked at the status first would take it for an
  // acceptance.
  connect_typed.type = StopMessage::Type::Connect;
  StopMessage no_status = stop_status(Status::Ok);
  no_status.status.reset();
  // A resource limit and a denied permission are passed on as they are. ReservationRefused does
  // not fit a stop answer and becomes UnexpectedMessage, while a missing status becomes
  // MalformedMessage.
  const std::vector<std::pair<StopMessage, Status>> cases = {
      {stop_status(Status::ResourceLimitExceeded), Status::ResourceLimitExceeded},
      {stop_status(Status::PermissionDenied), Status::PermissionDenied},
      {stop_status(Status::ReservationRefused), Status::UnexpectedMessage},
      {connect_typed, Status::UnexpectedMessage},  // the type is checked before the status
      {no_status, Status::MalformedMessage},
  };
  for (const auto& [answer, status] : cases) EXPECT_EQ(status_for_source(read_stop_answer(answer).error()), status);
  EXPECT_TRUE(read_stop_answer(stop_status(Status::Ok)));
  // Here no answer was read at all, and the source is told that the connection failed.
  EXPECT_EQ(status_for_source(StopConnectError{StopConnectError::Kind::Unsupported, {}, {}}), Status::ConnectionFailed);
}

TEST(RelayReadingTest, RelayedAddressesAndAddressLists) {
  EXPECT_TRUE(is_relayed_addr(*Multiaddr::parse("/ip4/1.2.3.4/tcp/1/p2p/" + PeerId::random().to_base58() + "/p2p-circuit")));
  EXPECT_FALSE(is_relayed_addr(*Multiaddr::parse("/ip4/1.2.3.4/tcp/1/p2p/" + PeerId::random().to_base58())));
  EXPECT_EQ(parse_addrs({kReadingAddress, kReadingAddress})->size(), 2u);
  EXPECT_FALSE(parse_addrs({kReadingAddress, Bytes{0x99}}));
  // 2^40 seconds do not fit the 32-bit value, so the duration is capped at the largest one; plain
  // truncation would give 0.
  EXPECT_EQ(wire_limit(std::chrono::seconds(1LL << 40), 5), (Limit{0xffffffffu, 5}));
}

}  // namespace
}  // namespace corvetail::p2p::relay
