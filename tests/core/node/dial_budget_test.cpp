/*
 * Plays the swarm by hand against a DialBudget: the tests ask it to admit dials, feed it
 * connection and failure events, then poll it and compare its commands as short strings. Time
 * comes from a manual timer, and network changes from a notifier shared with the budget. A change
 * is acted on at the next poll, yet whatever happens between the notification and that poll
 * already belongs to the new generation, so the order of those calls matters. The cases cover
 * slots reserved for priority peers, direct dials held until a slot frees, and the cleanup and
 * redialling after a network change.
 */
#include "core/node/dial_budget.hpp"

#include <set>

#include <gtest/gtest.h>

#include "../../p2p/core/log_capture.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::core {
namespace {

using namespace std::chrono_literals;
using p2p::ConnectionId;
using p2p::DialError;
using p2p::Multiaddr;
using p2p::PeerId;
using Command = DialBudget::Command;

Multiaddr budget_addr(std::string_view text) { return *Multiaddr::parse(text); }

p2p::ConnectionEndpoint dialed(std::string_view address) {
  return p2p::ConnectedPoint::Dialer{budget_addr(address), p2p::Endpoint::Dialer, p2p::PortUse::Reuse};
}
// The listening address is a wildcard and says nothing about the remote side; only the send-back
// address shows whether the peer is on the local network.
p2p::ConnectionEndpoint accepted(std::string_view send_back) {
  return p2p::ConnectedPoint::Listener{budget_addr("/ip4/0.0.0.0/tcp/4001"), budget_addr(send_back)};
}

// A denial is not counted as a resolved dial, and it can send a released dial back to the held
// ones. The transport failure below is the plain way for a dial to end.
DialError refused() { return DialError::Denied{p2p::ConnectionDenied{Error{"connection limit exceeded"}}}; }
DialError unreachable() { return DialError::Transport{p2p::DialErrors{}}; }

class DialBudgetTest : public ::testing::Test {
 protected:
  DialBudgetTest() {
    for (int i = 0; i < 6; ++i) peers.push_back(PeerId::random());
  }

  /// A budget with the given profile knobs and the predicate installed.
  DialBudget& make(std::uint32_t limit = 32, std::uint32_t reserve = 0,
                   NetworkChangeMode mode = NetworkChangeMode::RedialOnly, bool with_predicate = true) {
    SwarmProfile profile;
    profile.max_pending_outgoing = limit;
    profile.priority_reserve = reserve;
    profile.network_change_mode = mode;
    // Replaces any earlier budget, so counters, pending dials and held dials start from nothing.
    // The notifier, the timers, the peers and the priority set carry over, which matters to tests
    // that call make more than once.
    budget.emplace(profile, notifier, timers);
    // The predicate reads the priority set when it is called, so a test can add peers after the
    // budget is built.
    if (with_predicate) budget->set_priority([this](const PeerId& peer) { return priority.contains(peer); });
    return *budget;
  }

  // Gives only yes or no; a test that needs the reason of a refusal calls the handler itself.
  bool admit(ConnectionId id, const std::optional<PeerId>& peer) {
    return budget->handle_pending_outbound_connection(id, peer, {}, p2p::Endpoint::Dialer).has_value();
  }
  /// Admits `count` ordinary dials to fresh peers; gives their ids.
  std::vector<ConnectionId> admit_ordinary(int count) {
    std::vector<ConnectionId> ids;
    for (int i = 0; i < count; ++i) {
      ids.push_back(ConnectionId::next());
      EXPECT_TRUE(admit(ids.back(), PeerId::random()));
    }
    return ids;
  }
  void establish(const PeerId& peer, ConnectionId id, const p2p::ConnectionEndpoint& endpoint) {
    budget->on_swarm_event(p2p::FromSwarm::ConnectionEstablished{peer, id, endpoint, {}, 0});
  }
  void close(const PeerId& peer, ConnectionId id, const p2p::ConnectionEndpoint& endpoint) {
    budget->on_swarm_event(p2p::FromSwarm::ConnectionClosed{peer, id, endpoint, nullptr, 0});
  }
  // The peer is left out by default, so the budget has to recognise the dial by its connection id.
  void fail(ConnectionId id, const DialError& error, std::optional<PeerId> peer = std::nullopt) {
    budget->on_swarm_event(p2p::FromSwarm::DialFailure{peer, id, error});
  }
  /// A priority peer seen now and left without a connection.
  void seen_priority(const PeerId& peer) {
    // The peer must be in the set before the dial is admitted, or it would be taken as an ordinary
    // one. The failure then frees the slot and leaves the peer without a connection.
    priority.insert(peer);
    const auto id = ConnectionId::next();
    ASSERT_TRUE(admit(id, peer));
    fail(id, unreachable());
  }

  // Turns the random ids into stable names, P0 to P5, so expected commands can be written as
  // literals.
  std::string name(const PeerId& peer) const {
    for (std::size_t i = 0; i < peers.size(); ++i) {
      if (peers[i] == peer) return "P" + std::to_string(i);
    }
    return "P?";
  }
  std::string describe(Command& command) {
    if (auto* dial = std::get_if<Command::Dial>(&command.value)) {
      std::string text = "dial " + name(*dial->opts.peer_id) + " [";
      for (std::size_t i = 0; i < dial->opts.addresses.size(); ++i) {
        text += (i ? "," : "") + dial->opts.addresses[i].to_string();
      }
      text += "]";
      if (dial->opts.condition != p2p::PeerCondition::Always) text += " conditional";
      text += dial->opts.extend_addresses_through_behaviour ? " extend" : " exact";
      // Kept so that a test can later admit or fail the very dial the budget issued.
      last_dial_id = dial->opts.connection_id;
      return text;
    }
    if (auto* close = std::get_if<Command::CloseConnection>(&command.value)) {
      // Without a connection id the command covers the whole peer; this is the form that aborts
      // stale pending dials.
      if (!close->connection.connection) return "close " + name(close->peer_id) + " all";
      return "close " + name(close->peer_id) + " " + std::to_string(close->connection.connection->value);
    }
    if (auto* event = std::get_if<Command::GenerateEvent>(&command.value)) return network_change_text(event->event);
    return "other";
  }
  /// Every command the budget has now, in order.
  std::vector<std::string> drain() {
    // Polls until the budget is pending. Nothing is fed back meanwhile, so a dial aborted by one
    // of these commands still takes its slot until the test reports its failure.
    std::vector<std::string> out;
    for (;;) {
      auto polled = budget->poll(cx);
      if (polled.is_pending()) return out;
      out.push_back(describe(*polled));
    }
  }

  std::shared_ptr<p2p::ManualTimerSource> timers = std::make_shared<p2p::ManualTimerSource>();
  std::shared_ptr<DialNotifier> notifier = std::make_shared<DialNotifier>();
  std::optional<DialBudget> budget;
  std::set<PeerId> priority;
  std::vector<PeerId> peers;
  p2p::CountingWaker waker;
  p2p::Context cx = waker.context();
  ConnectionId last_dial_id;
};

// Builds the expected text with the formatter the code itself uses, so these comparisons check the
// numbers and the mode. The wording is pinned by the literal in the test below.
std::string change(std::uint64_t generation, std::string_view mode, int closed, int aborted, int queued) {
  return network_change_text(DialBudgetEvent{generation, static_cast<std::uint64_t>(closed),
                                             static_cast<std::uint64_t>(aborted), static_cast<std::uint64_t>(queued),
                                             mode == "Purge"    ? NetworkChangeMode::Purge
                                             : mode == "Ignore" ? NetworkChangeMode::Ignore
                                                                : NetworkChangeMode::RedialOnly});
}

TEST(DialBudgetTexts, RefusalAndNetworkChangeReadAsLogged) {
  EXPECT_EQ(ReservedForPriority({29, 29, 3}).to_string(),
            "hueco de marcado reservado a la infraestructura (29 pendientes no prioritarios, tope 29, reserva 3)");
  EXPECT_EQ(network_change_text({4, 1, 2, 3, NetworkChangeMode::Purge}),
            "[NET] cambio de red (generación 4, Purge): 1 conexiones viejas cerradas, 2 marcados pendientes abortados, "
            "3 prioritarios a re-marcar");
}

TEST_F(DialBudgetTest, WithoutPredicateItAdmitsAllAndRecordsNothing) {
  // With the predicate installed, a limit of 2 and a reserve of 2 would leave ordinary dials no
  // slot; without it five dials pass.
  make(2, 2, NetworkChangeMode::Purge, false);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(admit(ConnectionId::next(), peers[0]));
  const auto id = ConnectionId::next();
  establish(peers[0], id, dialed("/ip4/8.8.8.8/tcp/1"));
  fail(ConnectionId::next(), unreachable());
  EXPECT_EQ(budget->counters().resolved, 0u);
  EXPECT_FALSE(budget->hold_direct_dial(peers[1], {budget_addr("/ip4/8.8.4.4/tcp/1")}));
  notifier->notify_network_change();
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(budget->counters().network_changes, 0u);

  // Installed later, it reads the generation from then on: the change already seen stays handled.
  budget->set_priority([](const PeerId&) { return false; });
  EXPECT_TRUE(drain().empty());
}

TEST_F(DialBudgetTest, DefaultProfileRefusesNothingButStillHoldsAndHandlesChanges) {
  make();
  EXPECT_EQ(budget->reserved_slots(timers->now()), 0u);
  seen_priority(peers[0]);
  // Goes past the limit of 32 on purpose: with a reserve of 0 the budget refuses no dial.
  admit_ordinary(40);
  EXPECT_EQ(budget->counters().refused, 0u);
  EXPECT_TRUE(budget->hold_direct_dial(peers[1], {budget_addr("/ip4/8.8.4.4/tcp/1")}));
  notifier->notify_network_change();
  auto commands = drain();
  // 40 stale dials aborted, the held dial dropped, the priority peer queued but without a slot.
  ASSERT_EQ(commands.size(), 41u);
  // The report follows the aborts. The 40 dials still count as pending against the limit of 32, so
  // no redial comes after it.
  EXPECT_EQ(commands.back(), change(1, "RedialOnly", 0, 40, 1));
  EXPECT_EQ(budget->held_dials(), 0u);
}

TEST_F(DialBudgetTest, ReservationKeepsSlotsForRecentlySeenPriorityPeers) {
  make(32, 4);
  for (int i = 0; i < 3; ++i) seen_priority(peers[i]);
  // The reserve allows four slots, but only three priority peers have been seen, so three are set
  // aside.
  EXPECT_EQ(budget->reserved_slots(timers->now()), 3u);

  // The ordinary share is 32 - 3 = 29; these 28 leave one place, and the thirtieth dial is
  // refused.
  admit_ordinary(28);
  EXPECT_TRUE(admit(ConnectionId::next(), PeerId::random()));  // the 29th
  auto denied = budget->handle_pending_outbound_connection(ConnectionId::next(), PeerId::random(), {},
                                                           p2p::Endpoint::Dialer);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().inner.message,
            "hueco de marcado reservado a la infraestructura (29 pendientes no prioritarios, tope 29, reserva 3)");
  EXPECT_EQ(budget->counters().refused, 1u);
  // Priority dials never wait for the ordinary ones.
  EXPECT_TRUE(admit(ConnectionId::next(), peers[0]));
  // A connected priority peer needs no slot.
  establish(peers[1], ConnectionId::next(), dialed("/ip4/8.8.8.8/tcp/1"));
  // Of the three peers seen, one is now connected, which leaves two to reserve for.
  EXPECT_EQ(budget->reserved_slots(timers->now()), 2u);
}

TEST_F(DialBudgetTest, ReservationIsCappedAndForgetsPeersSeenMoreThanADayAgo) {
  make(32, 2);
  for (int i = 0; i < 3; ++i) seen_priority(peers[i]);
  EXPECT_EQ(budget->reserved_slots(timers->now()), 2u);
  timers->advance(10s);
  seen_priority(peers[3]);
  // The time is passed in and the clock stays at 10 s. Here it is 86,400 s, when the first three
  // peers are exactly a day old and still count; with the fourth that makes four, capped at 2.
  EXPECT_EQ(budget->reserved_slots(timers->now() + 86'400s - 10s), 2u);
  // One second later the first three are forgotten and only the peer seen at 10 s remains. The
  // next query is 86,401 s after that one was seen, so nothing is left.
  EXPECT_EQ(budget->reserved_slots(timers->now() + 86'401s - 10s), 1u);
  EXPECT_EQ(budget->reserved_slots(timers->now() + 86'401s), 0u);
}

TEST_F(DialBudgetTest, ResolvedCountsEndsOtherThanRefusals) {
  make();
  auto ids = admit_ordinary(4);
  fail(ids[0], refused());
  EXPECT_EQ(budget->counters().resolved, 0u);
  fail(ids[1], unreachable());
  EXPECT_EQ(budget->counters().resolved, 1u);
  // An established dial goes through this hook and then the event, yet raises the counter once,
  // from 1 to 2.
  ASSERT_TRUE(budget->handle_established_outbound_connection(ids[2], peers[0], budget_addr("/ip4/8.8.8.8/tcp/1"),
                                                             p2p::Endpoint::Dialer, p2p::PortUse::Reuse));
  establish(peers[0], ids[2], dialed("/ip4/8.8.8.8/tcp/1"));
  EXPECT_EQ(budget->counters().resolved, 2u);
  fail(ConnectionId::next(), unreachable());  // never admitted here
  EXPECT_EQ(budget->counters().resolved, 2u);
}

TEST_F(DialBudgetTest, HeldDialIsSentWithExactlyItsAddressesOnceASlotFrees) {
  p2p::testing::LogCapture log;
  make(2);
  auto ids = admit_ordinary(2);
  // With no addresses there is nothing to dial, so the request is turned down.
  EXPECT_FALSE(budget->hold_direct_dial(peers[0], {}));
  EXPECT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
  EXPECT_TRUE(drain().empty());

  timers->advance(1500ms);
  // The end of one of the two pending dials frees the slot the held dial waits for; the 1500 ms in
  // the log are the time it was held.
  fail(ids[0], unreachable());
  EXPECT_EQ(drain(), std::vector<std::string>{"dial P0 [/ip4/8.8.8.8/tcp/1] exact"});
  EXPECT_EQ(log.lines_with("[DIAL-BUDGET] marcado directo a " + peers[0].to_base58() +
                           " sale ya (1 direcciones), tras 1500 ms esperando sitio")
                .size(),
            1u);
  EXPECT_EQ(budget->counters().held_released, 1u);
  EXPECT_EQ(budget->held_dials(), 0u);
}

TEST_F(DialBudgetTest, HoldingAgainReplacesAddressesAndRestartsTheWait) {
  p2p::testing::LogCapture log;
  make(1);
  admit_ordinary(1);
  ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
  timers->advance(200s);
  // Only one entry is kept per peer, so this replaces the first one, though held_total counts both
  // requests.
  ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.4.4/tcp/2")}));
  EXPECT_EQ(budget->held_dials(), 1u);
  EXPECT_EQ(budget->counters().held_total, 2u);
  // 400 s after the first request but 200 s after the second; the entry survives because its wait
  // was restarted.
  timers->advance(200s);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(budget->held_dials(), 1u);

  // 301 s after the second request the entry is given up. The log still counts from the first one:
  // 200 + 200 + 101 = 501 s.
  timers->advance(101s);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(budget->held_dials(), 0u);
  EXPECT_EQ(budget->counters().held_dropped, 1u);
  EXPECT_EQ(log.lines_with("info [DIAL-BUDGET] marcado directo a " + peers[0].to_base58() +
                           " soltado sin salir: 501 s sin sitio")
                .size(),
            1u);
}

TEST_F(DialBudgetTest, HeldDialIsDroppedOnlyForAConnectionOverTheLocalNetwork) {
  struct Case {
    p2p::ConnectionEndpoint endpoint;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {accepted("/ip4/192.168.1.5/tcp/4001"), true},
      {accepted("/ip6/::ffff:c0a8:105/tcp/4001"), true},  // a LAN peer behind an IPv4-mapped address
      {dialed("/ip4/127.0.0.1/tcp/4001"), true},
      {dialed("/ip4/8.8.8.8/tcp/4001"), false},
      {dialed("/ip4/8.8.8.8/tcp/4001/p2p/" + PeerId::random().to_base58() + "/p2p-circuit"), false},
  };
  for (const auto& c : cases) {
    p2p::testing::LogCapture log;
    make(1);
    // Fills the only slot, so the held dial can't leave by being sent and its fate depends on the
    // connection alone.
    admit_ordinary(1);
    ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
    establish(peers[0], ConnectionId::next(), c.endpoint);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(budget->held_dials(), c.dropped ? 0u : 1u) << c.endpoint.debug();
    EXPECT_EQ(log.lines_with("debug [DIAL-BUDGET] marcado directo a " + peers[0].to_base58() +
                             " ya no hace falta: hay conexión por la red local")
                  .size(),
              c.dropped ? 1u : 0u);
  }
}

TEST_F(DialBudgetTest, ReleasedDialRefusedAgainWaitsForAnotherDialToEnd) {
  make(2);
  ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
  ASSERT_EQ(drain(), std::vector<std::string>{"dial P0 [/ip4/8.8.8.8/tcp/1] exact"});
  const auto released = last_dial_id;
  // The swarm asks the budget about the dial it released, as about any other. The budget must have
  // said yes for the later denial to count as coming from elsewhere.
  ASSERT_TRUE(admit(released, peers[0]));
  fail(released, refused(), peers[0]);  // the connection limits said no after us
  EXPECT_EQ(budget->held_dials(), 1u);
  // A slot is free, but sending the dial again at once would probably meet the same denial, so it
  // waits for some other dial to end.
  EXPECT_TRUE(drain().empty());

  auto other = admit_ordinary(1);
  // Starting another dial is not enough; only its end triggers the retry.
  EXPECT_TRUE(drain().empty());
  fail(other[0], unreachable());
  EXPECT_EQ(drain(), std::vector<std::string>{"dial P0 [/ip4/8.8.8.8/tcp/1] exact"});
}

TEST_F(DialBudgetTest, RefusedReleaseJoinsAnEntryHeldMeanwhileForThePeer) {
  make(3);
  ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
  ASSERT_EQ(drain().size(), 1u);
  const auto released = last_dial_id;
  ASSERT_TRUE(admit(released, peers[0]));
  // Held again for the same peer while the first release is still out: it waits for it.
  ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.4.4/tcp/2")}));
  EXPECT_TRUE(drain().empty());
  fail(released, refused());
  // The refused dial doesn't become a second entry for the peer.
  EXPECT_EQ(budget->held_dials(), 1u);
  EXPECT_TRUE(drain().empty());  // marked as refused: waits for another dial to end
  auto other = admit_ordinary(1);
  fail(other[0], unreachable());
  // The addresses of the newer request are the ones sent; those of the refused release are gone.
  EXPECT_EQ(drain(), std::vector<std::string>{"dial P0 [/ip4/8.8.4.4/tcp/2] exact"});
}

TEST_F(DialBudgetTest, ReleasedDialThatFailsOtherwiseIsNotRetried) {
  struct Case {
    bool admitted;
    DialError error;
  };
  // A release comes back only if the budget admitted it and it was then denied. These cases each
  // miss one of the two conditions: a transport failure, a denial without admission, and an abort.
  const std::vector<Case> cases = {{true, unreachable()}, {false, refused()}, {true, DialError::Aborted{}}};
  for (const auto& c : cases) {
    make();
    ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
    ASSERT_EQ(drain().size(), 1u);
    if (c.admitted) {
      ASSERT_TRUE(admit(last_dial_id, peers[0]));
    }
    fail(last_dial_id, c.error);
    EXPECT_EQ(budget->held_dials(), 0u) << c.error.debug();
    EXPECT_TRUE(drain().empty());
  }
}

TEST_F(DialBudgetTest, ReleaseWaitsWhileOrdinaryDialsFillTheirShare) {
  make(4, 2);
  seen_priority(peers[0]);
  seen_priority(peers[1]);
  auto ids = admit_ordinary(2);  // the ordinary share (4 - 2) is full
  ASSERT_TRUE(budget->hold_direct_dial(peers[2], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
  priority.insert(peers[3]);
  ASSERT_TRUE(budget->hold_direct_dial(peers[3], {budget_addr("/ip4/8.8.4.4/tcp/1")}));
  // A priority peer's held dial may use the reserved slots; the ordinary one waits.
  EXPECT_EQ(drain(), std::vector<std::string>{"dial P3 [/ip4/8.8.4.4/tcp/1] exact"});
  // The ordinary dial was held first but doesn't block the priority one behind it.
  EXPECT_EQ(budget->held_dials(), 1u);
  // One ordinary dial is left of a share of two, so the waiting one fits.
  fail(ids[0], unreachable());
  EXPECT_EQ(drain(), std::vector<std::string>{"dial P2 [/ip4/8.8.8.8/tcp/1] exact"});
}

TEST_F(DialBudgetTest, PurgeClosesConnectionsOfOlderGenerationsOnly) {
  make(32, 0, NetworkChangeMode::Purge);
  const auto old_connection = ConnectionId::next();
  establish(peers[0], old_connection, dialed("/ip4/8.8.8.8/tcp/1"));
  notifier->notify_network_change();
  // The budget hasn't been polled since the change, yet this connection must already count as new
  // and be spared.
  establish(peers[1], ConnectionId::next(), dialed("/ip4/8.8.4.4/tcp/1"));
  EXPECT_EQ(drain(), (std::vector<std::string>{"close P0 " + std::to_string(old_connection.value),
                                               change(1, "Purge", 1, 0, 0)}));
  EXPECT_EQ(budget->counters().closed_total, 1u);
}

// The stale dial and the connected priority peer are there to be acted on: in another mode they
// would lead to an abort and a redial. Here neither a command nor a count results.
TEST_F(DialBudgetTest, IgnoreOnlyNotesTheGeneration) {
  make(32, 0, NetworkChangeMode::Ignore);
  priority.insert(peers[0]);
  establish(peers[0], ConnectionId::next(), dialed("/ip4/8.8.8.8/tcp/1"));
  admit_ordinary(1);
  notifier->notify_network_change();
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(budget->counters().network_changes, 0u);
}

TEST_F(DialBudgetTest, ChangeAbortsStaleOrdinaryDialsOncePerPeer) {
  make();
  priority.insert(peers[2]);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(admit(ConnectionId::next(), peers[0]));
  ASSERT_TRUE(admit(ConnectionId::next(), std::nullopt));   // names no peer
  ASSERT_TRUE(admit(ConnectionId::next(), peers[2]));       // a priority dial
  notifier->notify_network_change();
  ASSERT_TRUE(admit(ConnectionId::next(), peers[1]));  // started in the new generation
  // Two dials to P0 need one close command but count as two aborted. The dial without a peer can't
  // be aborted by peer and is not counted, and the priority dial is left alone. P2 has no known
  // address, so its list is empty and the behaviours must supply some.
  EXPECT_EQ(drain(), (std::vector<std::string>{"close P0 all", change(1, "RedialOnly", 0, 2, 1), "dial P2 [] extend"}));
  EXPECT_EQ(budget->counters().aborted_total, 2u);
}

TEST_F(DialBudgetTest, ChangeDropsDialsHeldBeforeItButKeepsThoseHeldAfter) {
  p2p::testing::LogCapture log;
  make(1);
  admit_ordinary(1);  // no slot, so the held dials stay held
  ASSERT_TRUE(budget->hold_direct_dial(peers[0], {budget_addr("/ip4/8.8.8.8/tcp/1")}));
  notifier->notify_network_change();
  ASSERT_TRUE(budget->hold_direct_dial(peers[1], {budget_addr("/ip4/8.8.4.4/tcp/1")}));
  auto commands = drain();
  ASSERT_EQ(commands.size(), 2u);  // the abort of the stale ordinary dial and the report
  EXPECT_EQ(budget->held_dials(), 1u);
  EXPECT_EQ(budget->counters().held_dropped, 1u);
  // Dials dropped by a network change raise the counter but write no log line.
  EXPECT_TRUE(log.lines_with("[DIAL-BUDGET]").empty());
}

TEST_F(DialBudgetTest, PriorityPeersAreRedialledAtTheirLastThreeAddresses) {
  make();
  priority.insert(peers[0]);
  for (const auto* address : {"/ip4/1.1.1.1/tcp/1", "/ip4/2.2.2.2/tcp/1", "/ip4/3.3.3.3/tcp/1", "/ip4/4.4.4.4/tcp/1",
                              "/ip4/2.2.2.2/tcp/1"}) {
    const auto id = ConnectionId::next();
    establish(peers[0], id, dialed(address));
    close(peers[0], id, dialed(address));
  }
  // An accepted connection refreshes the peer but brings no address.
  const auto inbound = ConnectionId::next();
  establish(peers[0], inbound, accepted("/ip4/5.5.5.5/tcp/9"));
  notifier->notify_network_change();
  EXPECT_EQ(drain(),
            (std::vector<std::string>{change(1, "RedialOnly", 0, 0, 1),
                                      "dial P0 [/ip4/2.2.2.2/tcp/1,/ip4/4.4.4.4/tcp/1,/ip4/3.3.3.3/tcp/1] extend"}));
  EXPECT_EQ(budget->counters().redials_released, 1u);
}

TEST_F(DialBudgetTest, RedialIsDroppedWhenThePeerAlreadyReconnectedOrTheWindowPassed) {
  make();
  priority = {peers[0], peers[1]};
  establish(peers[0], ConnectionId::next(), dialed("/ip4/1.1.1.1/tcp/1"));
  establish(peers[1], ConnectionId::next(), dialed("/ip4/2.2.2.2/tcp/1"));
  notifier->notify_network_change();
  establish(peers[0], ConnectionId::next(), dialed("/ip4/1.1.1.1/tcp/1"));  // already on the new network
  auto commands = drain();
  // Both peers are queued and reported when the change is handled; whether a redial is still
  // needed is decided on release, where P0 drops out.
  EXPECT_EQ(commands, (std::vector<std::string>{change(1, "RedialOnly", 0, 0, 2), "dial P1 [/ip4/2.2.2.2/tcp/1] extend"}));
  EXPECT_EQ(budget->counters().redials_dropped, 1u);

  make();
  priority = {peers[0]};
  seen_priority(peers[0]);
  // Takes all 32 slots, and their failures are never reported, so the redial finds no room even
  // after the aborts.
  admit_ordinary(32);  // no slot: the redial waits
  notifier->notify_network_change();
  EXPECT_EQ(drain().size(), 33u);  // the aborts and the report
  // The queued redial is given up once its window has passed, so it is counted as dropped and not
  // as released.
  timers->advance(31s);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(budget->counters().redials_dropped, 1u);
  EXPECT_EQ(budget->counters().redials_released, 0u);
}

TEST_F(DialBudgetTest, ChangeForgetsPriorityPeersNotSeenForADay) {
  make(32, 4);
  seen_priority(peers[0]);
  timers->advance(86'401s);
  seen_priority(peers[1]);
  notifier->notify_network_change();
  // P0 still satisfies the predicate but was last seen 86,401 s ago, so one peer is queued and not
  // two.
  EXPECT_EQ(drain(), (std::vector<std::string>{change(1, "RedialOnly", 0, 0, 1), "dial P1 [] extend"}));
}

TEST_F(DialBudgetTest, PollRegistersWithTheNotifierAndWakesOnChange) {
  make();
  // The first poll has to come before the change: it is what leaves the waker with the notifier.
  EXPECT_TRUE(budget->poll(cx).is_pending());
  notifier->notify_network_change();
  EXPECT_GE(waker.count(), 1);
}

}  // namespace
}  // namespace corvetail::core
