// A program back after days meets every member it shares groups with at once. Each group's missing
// rows come once: one member at a time pages the group, the next one met is asked from where the
// rows it brought ended, one who stops short hands over from where it stopped, and a member who
// holds rows the others lack still gives them. The relay's own rules first, then real nodes over
// loopback on the hand-driven clock: the returning node's catch-up, exchange and saver as the
// network task wires them, its members serving.
#include "app/swarm_task/members/catch_up_relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "app/swarm_task/history/history_setup.hpp"
#include "app/swarm_task/members/withdrawal_asks.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::swarm_task {
namespace {

using examples::SwarmNode;
using namespace std::chrono_literals;

// ---- The relay's rules ----------------------------------------------------------------------

TEST(CatchUpRelay, OneMemberAtATimePagesAGroupAndHandsItOnFromWhereItsPagesEnded) {
  using Step = CatchUpRelay::Step;
  using Turns = std::vector<CatchUpTurn>;
  const auto first = p2p::PeerId::random();
  const auto second = p2p::PeerId::random();
  const auto third = p2p::PeerId::random();
  const p2p::Instant start{};
  CatchUpRelay relay;

  EXPECT_TRUE(relay.take("g", first, 100, start)) << "nobody pages the group: the first met does";
  EXPECT_TRUE(relay.take("otro", second, 100, start)) << "another group is another relay";
  EXPECT_FALSE(relay.take("g", second, 100, start));
  EXPECT_FALSE(relay.take("g", third, 100, start));
  EXPECT_FALSE(relay.take("g", second, 100, start + 1s)) << "met again while waiting: still one turn";
  EXPECT_TRUE(relay.take("g", first, 100, start + 1s)) << "met again while it pages: its chain decides";

  EXPECT_EQ(relay.moved("g", second, Step::Ended, 400, start + 2s), Turns{}) << "the pages of one who waits";
  EXPECT_EQ(relay.moved("g", first, Step::GoesOn, 250, start + 2s), Turns{}) << "its pages go on";
  EXPECT_EQ(relay.moved("g", first, Step::Ended, 300, start + 3s), (Turns{{"g", second, 300}}));
  // The second one's request could not be had: the third goes on from where it was asked.
  EXPECT_EQ(relay.moved("g", second, Step::NotHad, 300, start + 4s), (Turns{{"g", third, 300}}));
  EXPECT_EQ(relay.moved("g", third, Step::Ended, 305, start + 5s), Turns{}) << "nobody left waiting";
  EXPECT_TRUE(relay.take("g", first, 305, start + 6s)) << "the group's relay ended with its last turn";
}

TEST(CatchUpRelay, OneGoneQuietHandsOverFromWhereItLastWasAndTooManyWaitingAreAskedAtOnce) {
  using Step = CatchUpRelay::Step;
  using Turns = std::vector<CatchUpTurn>;
  const auto pager = p2p::PeerId::random();
  const auto next = p2p::PeerId::random();
  const p2p::Instant start{};
  CatchUpRelay relay;
  ASSERT_TRUE(relay.take("g", pager, 100, start));
  ASSERT_FALSE(relay.take("g", next, 100, start));
  (void)relay.moved("g", pager, Step::GoesOn, 180, start + 10s);

  EXPECT_TRUE(relay.overdue(start + 10s + CatchUpRelay::kQuiet - 1s).empty());
  EXPECT_EQ(relay.overdue(start + 10s + CatchUpRelay::kQuiet), (Turns{{"g", next, 180}}));
  EXPECT_EQ(relay.moved("g", pager, Step::Ended, 400, start + 10min), Turns{}) << "it no longer pages the group";

  // A member met long after the one paging went quiet takes over at once.
  const auto late = p2p::PeerId::random();
  EXPECT_TRUE(relay.take("g", late, 180, start + 10s + 2 * CatchUpRelay::kQuiet));

  CatchUpRelay crowded;
  ASSERT_TRUE(crowded.take("g", pager, 100, start));
  for (std::size_t i = 0; i < CatchUpRelay::kWaitingMax; ++i) ASSERT_FALSE(crowded.take("g", p2p::PeerId::random(), 100, start));
  EXPECT_TRUE(crowded.take("g", p2p::PeerId::random(), 100, start)) << "past the waiting bound, asked as before";
}

// A key holder brings 63 ids that prove the key and then say nothing, all met just before a
// member who answered this node's page of another group, and the first met pages. Asked in the
// order they came, each silent one held the group until the saver handed it over (3 min, on its
// minute) or its request failed (the exchange's 60 s), so the member waited an hour or three.
// The member who answered is the first asked beside the silent one, and silent ones hold the
// group 5 minutes in all: then everyone still waiting is asked at once, nobody left out.
TEST(CatchUpRelay, MembersWhoAnsweredGoFirstAndSilentOnesHoldAGroupAFewMinutesInAll) {
  using Step = CatchUpRelay::Step;
  using Turns = std::vector<CatchUpTurn>;
  struct Case {
    const char* what;
    std::optional<p2p::Duration> fails_after;  // a silent id's request fails this long after it went
    p2p::Duration member_asked;                // when the member who answered is asked
    p2p::Duration everyone_asked;              // when the last one waiting is asked
  };
  const Case cases[] = {
      {"silent ids whose requests hang: the saver hands each over once quiet", std::nullopt,
       CatchUpRelay::kFirstPageWait, CatchUpRelay::kSilentHold},
      {"silent ids whose requests fail after the 60 s of the exchange", 60s, CatchUpRelay::kFirstPageWait,
       CatchUpRelay::kSilentHold},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatchUpRelay relay;
    const p2p::Instant start{};
    const auto ana = p2p::PeerId::random();
    ASSERT_TRUE(relay.take("otro", ana, 100, start));
    ASSERT_EQ(relay.moved("otro", ana, Step::Ended, 200, start), Turns{}) << "ana answered this node";
    std::vector<p2p::PeerId> silent;
    for (int i = 0; i < 63; ++i) silent.push_back(p2p::PeerId::random());
    ASSERT_TRUE(relay.take("g", silent[0], 100, start));
    for (std::size_t i = 1; i < silent.size(); ++i) ASSERT_FALSE(relay.take("g", silent[i], 100, start));
    ASSERT_FALSE(relay.take("g", ana, 100, start));

    // A second at a time: the silent ids' requests fail (or not), ana answers 5 s after she is
    // asked with the page that ends hers, and the saver looks when the relay says and on its
    // minute.
    std::map<p2p::PeerId, p2p::Duration> asked{{silent[0], 0s}};
    p2p::CountingWaker saver;
    const auto take_turns = [&](const Turns& turns, p2p::Instant now) {
      for (const auto& turn : turns) EXPECT_TRUE(asked.emplace(turn.peer, now - start).second) << "asked twice";
    };
    for (auto now = start + 1s; now <= start + 4h && asked.size() < silent.size() + 1; now += 1s) {
      for (const auto& [peer, at] : std::map(asked)) {
        const auto since = now - (start + at);
        if (peer == ana && since == 5s) take_turns(relay.moved("g", ana, Step::Ended, 300, now), now);
        if (peer != ana && c.fails_after && since == *c.fails_after) {
          take_turns(relay.moved("g", peer, Step::NotHad, 100, now), now);
        }
      }
      const auto due = relay.next_due(saver.context());
      if ((due && *due <= now) || (now - start) % 1min == 0s) take_turns(relay.overdue(now), now);
    }
    ASSERT_EQ(asked.size(), silent.size() + 1) << "everyone waiting is asked";
    p2p::Duration last{};
    for (const auto& [peer, at] : asked) last = std::max(last, at);
    std::cout << c.what << ": the member who answered asked after "
              << std::chrono::duration_cast<std::chrono::seconds>(asked[ana]).count() << " s, the last of "
              << asked.size() << " after " << std::chrono::duration_cast<std::chrono::seconds>(last).count() << " s\n";
    EXPECT_EQ(asked[ana], c.member_asked) << "the first asked beside a silent one";
    EXPECT_EQ(last, c.everyone_asked);
  }
}

// R comes back and meets three members first, then an honest one 5 s later. Each of the three
// takes the ask and never answers (its request fails after the exchange's 60 s), or refuses it at
// once (asked again a minute apart by the exchange, it is given up at the third). Asked one after
// the other, they held the honest member's turn for minutes. While the members asked all say
// nothing, the next in line is asked beside them, and one that refuses gives its place up at once:
// the honest member is asked within seconds, unless more members than can be asked at once hang.
TEST(CatchUpRelay, SilentOrRefusingMembersMetFirstHoldAMemberMetLaterAFewSecondsAtMost) {
  using Step = CatchUpRelay::Step;
  using Turns = std::vector<CatchUpTurn>;
  enum class Kind { Hangs, Refuses };
  struct Case {
    const char* what;
    std::vector<Kind> first;             // the members met at 0 s, in the order met
    p2p::Duration last_met_first_asked;  // when the last of them is asked
    p2p::Duration honest_asked;          // when the honest member met at 5 s is asked
  };
  constexpr auto H = Kind::Hangs;
  constexpr auto R = Kind::Refuses;
  const Case cases[] = {
      {"three whose requests hang", {H, H, H}, 10s, 15s},
      {"three that refuse at once: each hands over at once", {R, R, R}, 0s, 5s},
      {"one hangs, one refuses, one hangs", {H, R, H}, 5s, 10s},
      {"six that refuse at once", {R, R, R, R, R, R}, 0s, 5s},
      {"five whose requests hang, one more than are asked at once: it waits for the first to fail", {H, H, H, H, H},
       60s, 65s},
  };
  static_assert(CatchUpRelay::kPagingMax == 4, "the last case meets one more hanging member than are asked at once");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CatchUpRelay relay;
    const p2p::Instant start{};
    const auto honest = p2p::PeerId::random();
    std::map<p2p::PeerId, Kind> kinds;
    std::vector<p2p::PeerId> met;
    for (const auto kind : c.first) kinds.emplace(met.emplace_back(p2p::PeerId::random()), kind);

    // What each member asked does, by when: a hanging request fails after 60 s; a refusing member
    // refuses at once, again a minute later, and is given up at the third; the honest one answers
    // a page 1 s after it is asked, and its last 1 s later.
    std::multimap<p2p::Duration, std::pair<p2p::PeerId, Step>> events;
    std::map<p2p::PeerId, p2p::Duration> asked;
    const auto ask = [&](const p2p::PeerId& peer, p2p::Duration now) {
      EXPECT_TRUE(asked.emplace(peer, now).second) << "asked twice";
      if (peer == honest) {
        events.emplace(now + 1s, std::pair(peer, Step::GoesOn));
        events.emplace(now + 2s, std::pair(peer, Step::Ended));
      } else if (kinds[peer] == Kind::Hangs) {
        events.emplace(now + 60s, std::pair(peer, Step::NotHad));
      } else {
        events.emplace(now, std::pair(peer, Step::Refused));
        events.emplace(now + 60s, std::pair(peer, Step::Refused));
        events.emplace(now + 120s, std::pair(peer, Step::NotHad));
      }
    };
    const auto take_turns = [&](const Turns& turns, p2p::Duration now) {
      for (const auto& turn : turns) ask(turn.peer, now);
    };
    // Everything due by `now`, what it brings included; then the saver's look when the relay says.
    p2p::CountingWaker saver;
    const auto settle = [&](p2p::Duration now) {
      for (;;) {
        if (!events.empty() && events.begin()->first <= now) {
          const auto [peer, step] = events.begin()->second;
          events.erase(events.begin());
          const std::int64_t at = step == Step::GoesOn ? 200 : step == Step::Ended ? 300 : 100;
          take_turns(relay.moved("g", peer, step, at, start + now), now);
          continue;
        }
        const auto due = relay.next_due(saver.context());
        if (!due || *due > start + now) return;
        take_turns(relay.overdue(start + now), now);
      }
    };
    for (const auto& peer : met) {
      if (relay.take("g", peer, 100, start)) ask(peer, 0s);
    }
    for (auto now = 0s; now <= 10min && asked.size() < met.size() + 1; now += 1s) {
      if (now == 5s && relay.take("g", honest, 100, start + now)) ask(honest, now);
      settle(now);
      if (now % 1min == 0s) take_turns(relay.overdue(start + now), now);
      settle(now);
    }
    ASSERT_TRUE(asked.contains(honest)) << "the honest member was never asked";
    std::cout << c.what << ": the honest member met at 5 s asked at "
              << std::chrono::duration_cast<std::chrono::seconds>(asked[honest]).count() << " s\n";
    EXPECT_EQ(asked[honest], c.honest_asked);
    p2p::Duration last_met_first{};
    for (const auto& peer : met) {
      ASSERT_TRUE(asked.contains(peer)) << "a member met first was never asked";
      last_met_first = std::max(last_met_first, asked[peer]);
    }
    EXPECT_EQ(last_met_first, c.last_met_first_asked);
  }
}

// ---- Real nodes ------------------------------------------------------------------------------

constexpr std::int64_t kEpoch = 1'600'000'000;
// The rows every node holds from before the returning node went away.
constexpr int kHeld = 10;

std::string group_name(int i) { return "grupo-" + std::to_string(100 + i); }

core::ChatMessage row(const std::string& group, const std::string& id, const SwarmNode& sender, std::int64_t second,
                      std::size_t text_bytes = 0) {
  core::ChatMessage m;
  m.group_id = group;
  m.id = id;
  m.sender_peer_id = sender.participant.peer_id_bytes;
  m.sender_name = "n";
  m.timestamp = kEpoch + second;
  m.text = "mensaje " + id + std::string(text_bytes, 'x');
  return m;
}

std::set<std::string> row_ids(core::SqliteStore& store, const std::string& group) {
  auto rows = core::list_messages_after(store, group, core::PageStart{}, 100'000, core::MessagesAfter::All);
  EXPECT_TRUE(rows) << rows.error().message;
  std::set<std::string> ids;
  if (rows) {
    for (const auto& m : *rows) ids.insert(m.id);
  }
  return ids;
}

// A member that answers every history request as the running node does, the returning node
// counting as a member of every group; `silent` groups get their first page, then nothing more,
// and `refusing` groups nothing at all.
struct Member {
  SwarmNode node;
  std::unique_ptr<HistoryExchange> exchange;
  std::set<std::string> silent;
  std::set<std::string> refusing;
  std::map<std::string, int> served;

  void attach(const std::shared_ptr<p2p::ManualTimerSource>& clock) {
    HistoryExchangeSetup setup;
    setup.serving.store = node.participant.store;
    setup.serving.timers = clock;
    setup.serving.permit = core::PreparationPermit::create([](std::function<void()> job) { job(); });
    setup.facts = core::RequesterFacts{.is_sibling = [](const p2p::PeerId&) { return false; },
                                       .is_nerve = [](const p2p::PeerId&) { return false; },
                                       .is_bootstrap = [](const p2p::PeerId&) { return false; },
                                       .account_of = [](const p2p::PeerId& p, std::uint64_t) { return p; },
                                       .own_account = *node.id,
                                       .own_peer = *node.id,
                                       .is_member = [](const p2p::PeerId&, std::string_view) { return true; },
                                       .proves_member = {}};
    setup.now_unix = [] { return std::uint64_t{kEpoch + 100'000}; };
    exchange = std::make_unique<HistoryExchange>(std::move(setup));
  }

  void pump() {
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      auto* history = std::get_if<core::NodeBehaviourEvent::HistorySync>(&event.value);
      if (!history) continue;
      using Message = core::HistorySyncEvent::Message;
      if (auto* message = std::get_if<Message>(&history->event.value)) {
        if (auto* request = std::get_if<0>(&message->message.value)) {
          const auto group = request->request.group_id;
          // Taken and never answered: the asker hears its request left unanswered.
          if (refusing.contains(group) || (silent.contains(group) && served[group]++ > 0)) continue;
        }
      }
      exchange->handle_event(history->event);
    }
  }
};

// The node back after days, wired as the network task wires it: its members met are asked
// through the catch-up, its pages go through its exchange to its saver, whose next pages and
// handed-over turns come back on its command queue.
struct Returning {
  SwarmNode node;
  SwarmTaskContext context;
  std::optional<p2p::Receiver<SwarmCommand>> queued;
  std::unique_ptr<HistoryExchange> exchange;
  p2p::BoxFuture<void> saver;
  std::deque<SavedPage> saved;
  std::vector<p2p::BoxFuture<void>> tasks;  // the saver's next pages, each after its pause
  p2p::CountingWaker waker;
  /// One history request as it went to the exchange.
  struct Asked {
    std::string group_id;
    p2p::PeerId peer;
    std::uint64_t since = 0;
    bool after_row = false;
    p2p::Instant at{};
  };
  std::vector<Asked> asked;
  std::map<std::string, std::uint64_t> rows_in;  // rows the answers carried, by group

  void attach(const std::shared_ptr<p2p::ManualTimerSource>& clock) {
    auto [sender, receiver] = p2p::channel<SwarmCommand>(100'000);
    queued.emplace(std::move(receiver));
    context.store = node.participant.store;
    context.own_peer_id = node.participant.peer_id_bytes;
    context.commands = sender;
    context.now_seconds = [] { return kEpoch + 100'000; };
    context.group_people = GroupPeopleBook::over(context.store, {}, *node.id, context.now_seconds, clock);
    NodeHistoryHostParts parts;
    parts.send_request = [this](const p2p::PeerId& peer, const std::string& group, std::int64_t after) {
      exchange->queue_page_request(peer, group, after);
    };
    exchange = node_history_exchange(
        context, *node.id, clock, [this](const p2p::PeerId& peer) { return node.swarm->is_connected(peer); },
        std::make_shared<NodeHistoryHost>(std::move(parts)), [](const p2p::PeerId&) { return false; }, {}, [] {});
    auto setup = node_history_saver(
        context, clock, [this](SavedPage page) { saved.push_back(std::move(page)); },
        [this](p2p::BoxFuture<void> task) { tasks.push_back(std::move(task)); },
        [](const p2p::PeerId&) { return false; });
    setup.chains = exchange->setup().chains;
    saver = std::move(*install_history_saver(exchange->setup().saves, std::move(setup)));
  }

  /// The book reads the store as it stands: call once the groups and their members are in.
  void read_book(const std::shared_ptr<p2p::ManualTimerSource>& clock) { context.group_people->load_all(clock->now()); }

  void pump(p2p::Instant now) {
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      auto* history = std::get_if<core::NodeBehaviourEvent::HistorySync>(&event.value);
      if (!history) continue;
      if (auto* message = std::get_if<core::HistorySyncEvent::Message>(&history->event.value)) {
        if (auto* answer = std::get_if<1>(&message->message.value)) {
          auto rows = core::unpack_messages(answer->response.messages);
          if (!rows.empty()) rows_in[rows.front().group_id] += rows.size();
        }
      }
      exchange->handle_event(history->event);
    }
    auto cx = waker.context();
    (void)saver->poll(cx);
    while (!saved.empty()) {
      exchange->take_saved(std::move(saved.front()));
      saved.pop_front();
    }
    std::erase_if(tasks, [&cx](p2p::BoxFuture<void>& task) { return task->poll(cx).is_ready(); });
    while (auto command = queued->try_recv()) {
      auto* request = std::get_if<command::RequestHistory>(&command->value);
      if (!request) continue;
      asked.push_back({request->group_id, request->peer, request->since, request->after_row.has_value(), now});
      exchange->request_history(std::move(*request), node.swarm->behaviour().history_sync());
    }
    exchange->tick(now, node.swarm->behaviour().history_sync(), [](const std::string&) { return std::vector<p2p::PeerId>{}; });
  }

  bool busy() const { return exchange->awaiting_answers() || !saved.empty() || exchange->setup().saves->backlog() > 0; }

  /// The peers asked for the group from `since` on a chain's first page, one a request.
  std::vector<std::string> asked_from(const std::string& group, std::int64_t since) const {
    std::vector<std::string> peers;
    for (const auto& request : asked) {
      if (request.group_id == group && request.since == static_cast<std::uint64_t>(since) && !request.after_row) {
        peers.push_back(request.peer.to_base58());
      }
    }
    return peers;
  }
};

class CatchUpNodes : public ::testing::Test {
 protected:
  void start(int members) {
    ASSERT_TRUE(back.node.start(io, network_key));
    back.attach(clock);
    for (int i = 0; i < members; ++i) {
      auto& member = this->members.emplace_back(std::make_unique<Member>());
      ASSERT_TRUE(member->node.start(io, network_key));
      member->attach(clock);
    }
  }

  /// The group on every node with the rows all hold, and on the returning node its members.
  void make_group(const std::string& group) {
    std::vector<core::MemberSighting> listed;
    for (auto& member : members) listed.push_back({member->node.id->to_base58(), true});
    for (auto* store : stores()) {
      core::Group made;
      made.id = group;
      made.name = group;
      ASSERT_TRUE(core::upsert_group(*store, made));
      for (int k = 0; k < kHeld; ++k) {
        ASSERT_TRUE(core::insert_message(*store, row(group, group + "-antes-" + std::to_string(k), members[0]->node, k)));
      }
    }
    ASSERT_TRUE(core::record_group_members(*back.node.participant.store, group, listed, kEpoch));
  }

  /// Where the returning node's catch-up of the group starts: the second of its newest row.
  static std::int64_t meeting_point() { return core::from_second_on(kEpoch + kHeld - 1); }

  std::vector<core::SqliteStore*> stores() {
    std::vector<core::SqliteStore*> all{back.node.participant.store.get()};
    for (auto& member : members) all.push_back(member->node.participant.store.get());
    return all;
  }

  /// Every member connects to the returning node, which meets them one after the other.
  void meet_all() {
    connect_all();
    for (auto& member : members) back.context.withdrawal_asks->ask_member(back.context, *member->node.id);
  }

  void connect_all() {
    back.read_book(clock);
    for (auto& member : members) {
      auto linked = examples::connect(io, back.node, member->node);
      ASSERT_TRUE(linked) << linked.error().message;
    }
  }

  /// Drives every node until nothing has moved for ten minutes of the hand-driven clock.
  bool settle() {
    int quiet = 0;
    return drive([&](bool idle) {
      quiet = idle ? quiet + 1 : 0;
      return quiet > 120;
    });
  }

  /// Drives every node until `enough` says so, told each time whether no request is out; the
  /// hand-driven clock moves on by five seconds whenever none is, so pauses, refused pages'
  /// minutes and the saver's minute pass at once, and no answer is cut short. False when two
  /// minutes of real time were not enough.
  bool drive(const std::function<bool(bool idle)>& enough) {
    std::vector<SwarmNode*> nodes{&back.node};
    for (auto& member : members) nodes.push_back(&member->node);
    auto step = [&] {
      for (auto& member : members) member->pump();
      back.pump(clock->now());
      const bool idle = !back.busy();
      if (enough(idle)) return true;
      if (idle) clock->advance(5s);
      return false;
    };
    p2p::CountingWaker waker;
    p2p::Context cx = waker.context();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      const int wakes = waker.count();
      for (auto* node : nodes) node->drain(cx);
      if (step()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      io.restart();
      if (waker.count() != wakes) {
        io.poll();
      } else {
        io.run_one_for(std::chrono::milliseconds(2));
      }
    }
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x5e);
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  Returning back;
  std::vector<std::unique_ptr<Member>> members;
};

// 20 groups, 10 members online, each member holding the 60 rows of each group written while the
// node was away. Each group is paged by one member from where its history ended; the nine others
// are asked from where that one's rows ended, which brings the row of that second alone.
TEST_F(CatchUpNodes, TwentyGroupsAndTenMembersFetchEachGroupsMissingRowsOnce) {
  constexpr int kGroups = 20;
  constexpr int kMembers = 10;
  constexpr int kMissing = 60;
  start(kMembers);
  for (int g = 0; g < kGroups; ++g) {
    const auto group = group_name(g);
    make_group(group);
    for (int i = 0; i < kMissing; ++i) {
      const auto written = row(group, group + "-nueva-" + std::to_string(i), members[i % kMembers]->node, 100 + 2 * i);
      for (auto& member : members) ASSERT_TRUE(core::insert_message(*member->node.participant.store, written));
    }
  }
  meet_all();
  ASSERT_TRUE(settle()) << "the catch-up never settled";

  std::size_t full_catch_ups = 0;
  std::uint64_t rows = 0;
  for (int g = 0; g < kGroups; ++g) {
    const auto group = group_name(g);
    EXPECT_EQ(row_ids(*back.node.participant.store, group), row_ids(*members[0]->node.participant.store, group)) << group;
    full_catch_ups += back.asked_from(group, meeting_point()).size();
    rows += back.rows_in[group];
  }
  std::cout << kGroups << " groups x " << kMembers << " members: " << full_catch_ups
            << " catch-ups asked from where the history ended, " << rows << " rows fetched for "
            << kGroups * kMissing << " missing\n";
  EXPECT_EQ(full_catch_ups, static_cast<std::size_t>(kGroups)) << "one member pages each group";
  // The first: the row of the second asked from and the 60; each of the nine next: the newest row.
  EXPECT_EQ(rows, static_cast<std::uint64_t>(kGroups * (kMissing + 1 + (kMembers - 1))));
}

// Three members, two groups. In the first, the member paging it answers one page of 200 long rows
// and then nothing more: once it is given up, the next member goes on from where it stopped, not
// from the start. In the second, the last member holds three rows the others lack, among theirs:
// its total shows them, and a full pass brings them.
TEST_F(CatchUpNodes, OneWhoStopsShortHandsOverFromWhereItStoppedAndRowsOnlyOneHoldsStillCome) {
  constexpr int kMembers = 3;
  const std::string cut = "grupo-cortado";
  const std::string apart = "grupo-aparte";
  start(kMembers);
  make_group(cut);
  make_group(apart);
  for (int i = 0; i < 200; ++i) {
    // About 8 kB each: a member's page (1 MiB) holds about 125.
    const auto written = row(cut, cut + "-larga-" + std::to_string(i), members[1]->node, 100 + i, 8000);
    for (auto& member : members) ASSERT_TRUE(core::insert_message(*member->node.participant.store, written));
  }
  for (int i = 0; i < 40; ++i) {
    const auto written = row(apart, apart + "-nueva-" + std::to_string(i), members[0]->node, 100 + 2 * i);
    for (auto& member : members) ASSERT_TRUE(core::insert_message(*member->node.participant.store, written));
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(core::insert_message(*members[2]->node.participant.store,
                                     row(apart, apart + "-solo-suya-" + std::to_string(i), members[2]->node, 101 + 2 * i)));
  }
  members[0]->silent.insert(cut);
  const auto met_at = clock->now();
  meet_all();
  ASSERT_TRUE(settle()) << "the catch-up never settled";

  EXPECT_EQ(row_ids(*back.node.participant.store, cut), row_ids(*members[1]->node.participant.store, cut));
  EXPECT_EQ(row_ids(*back.node.participant.store, apart), row_ids(*members[2]->node.participant.store, apart))
      << "the rows only the last member held";
  EXPECT_EQ(back.asked_from(cut, meeting_point()), std::vector<std::string>{members[0]->node.id->to_base58()});
  const auto next = std::find_if(back.asked.begin(), back.asked.end(), [&](const Returning::Asked& request) {
    return request.group_id == cut && request.peer == *members[1]->node.id;
  });
  ASSERT_NE(next, back.asked.end()) << "the next member was never asked";
  EXPECT_GT(next->since, static_cast<std::uint64_t>(meeting_point() + 100))
      << "the next member is asked from where the first one stopped";
  // Given up after its third page left unanswered, a minute apart: before it could count as quiet.
  EXPECT_LT(next->at - met_at, CatchUpRelay::kQuiet) << "the next member was asked only once the first went quiet";
  std::cout << "the first member stopped after one page; the next went on after_ts=" << next->since << ", "
            << std::chrono::duration_cast<std::chrono::seconds>(next->at - met_at).count()
            << " s after the meeting; rows fetched for the 200 missing: " << back.rows_in[cut] << "\n";
  EXPECT_LT(back.rows_in[cut], 200u + 60u) << "what the first one brought is not fetched again";
}

// The road above over real nodes: R back after 500 texts meets three members that refuse every
// page of the group at once, and 5 s later the one that holds them. Each refusal hands the group
// over as it comes, so the honest member is asked the moment it is met.
TEST_F(CatchUpNodes, MembersThatRefuseHandOverAtOnceAndAMemberMetLaterBringsTheTextsWithinSeconds) {
  constexpr int kMembers = 4;
  constexpr int kMissing = 500;
  const std::string group = "grupo-de-vuelta";
  start(kMembers);
  make_group(group);
  for (int i = 0; i < kMissing; ++i) {
    const auto written = row(group, group + "-nueva-" + std::to_string(i), members[i % kMembers]->node, 100 + i);
    for (auto& member : members) ASSERT_TRUE(core::insert_message(*member->node.participant.store, written));
  }
  auto& honest = *members.back();
  for (int i = 0; i + 1 < kMembers; ++i) members[i]->refusing.insert(group);
  connect_all();
  const auto met_first = clock->now();
  for (int i = 0; i + 1 < kMembers; ++i) back.context.withdrawal_asks->ask_member(back.context, *members[i]->node.id);
  ASSERT_TRUE(drive([&](bool idle) { return idle && clock->now() >= met_first + 5s; }));
  const auto honest_met = clock->now();
  back.context.withdrawal_asks->ask_member(back.context, *honest.node.id);
  const auto wanted = row_ids(*honest.node.participant.store, group);
  ASSERT_TRUE(drive([&](bool idle) { return idle && row_ids(*back.node.participant.store, group) == wanted; }))
      << "the texts never came";
  const auto had_them = clock->now();

  for (int i = 0; i + 1 < kMembers; ++i) {
    const auto first_ask = std::find_if(back.asked.begin(), back.asked.end(), [&](const Returning::Asked& request) {
      return request.group_id == group && request.peer == *members[i]->node.id;
    });
    ASSERT_NE(first_ask, back.asked.end()) << "refusing member " << i << " was never asked";
    EXPECT_EQ(first_ask->at, met_first) << "refusing member " << i << " waited for the one before it";
  }
  const auto seconds = [](p2p::Duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  };
  std::cout << "three members refused at once; the one met " << seconds(honest_met - met_first) << " s later brought "
            << back.rows_in[group] << " rows, all " << kMissing << " missing in " << seconds(had_them - honest_met)
            << " s\n";
  EXPECT_LE(had_them - honest_met, 10s);
}

}  // namespace
}  // namespace corvetail::app::swarm_task
