// Nodes over loopback fill in each other's history. A node that was stopped while the others
// talked comes back and backfills until it holds exactly what they hold; a newcomer gets the
// groups as they travel and nothing of a private chat; responders that forge or garble their
// pages are left out.
#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <set>

#include "app/network_queues/lethe_sync_plan.hpp"
#include "app/swarm_task/history/full_pass_book.hpp"
#include "app/swarm_task/history/history_exchange.hpp"
#include "app/swarm_task/history/history_saver.hpp"
#include "app/swarm_task/history/history_sync_settings.hpp"
#include "app/swarm_task/history/recon_requests.hpp"
#include "app/swarm_task/serving/own_device_serving.hpp"
#include "core/node/sync_payload_lists.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"
#include "core/store/statement_helpers.hpp"
#include "core/store/sync_state.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app::swarm_task {
namespace {

using examples::SwarmNode;

constexpr std::int64_t kEpoch = 1'600'000'000;
const core::BackfillReason kFromScratch = core::backfill_reason::FillFromScratch{};

core::ChatMessage row(const std::string& group, const std::string& id, const SwarmNode& sender, std::int64_t ts) {
  core::ChatMessage m;
  m.group_id = group;
  m.id = id;
  m.sender_peer_id = sender.participant.peer_id_bytes;
  m.sender_name = "n";
  m.timestamp = kEpoch + ts;
  m.text = "mensaje " + id;
  return m;
}

std::vector<std::string> message_ids(core::SqliteStore& store, std::string_view group = "") {
  auto reader = store.acquire_read_connection();
  auto ids = core::query_list(*reader, "SELECT group_id || '/' || id FROM messages WHERE ?1 = '' OR group_id = ?1 ORDER BY 1",
                              [](const core::Statement& r) { return r.column_text(0); }, group);
  EXPECT_TRUE(ids) << ids.error().message;
  return ids ? *ids : std::vector<std::string>{};
}

class CountingEvents final : public InterfaceEvents {
 public:
  void emit(std::string_view event, std::string payload) override { seen.emplace_back(std::string(event), payload); }
  std::vector<std::pair<std::string, std::string>> seen;
};

// A node with its history exchange, or a bad responder that answers every request itself.
struct HistoryNode {
  /// Silent: it takes every history request and never answers it.
  enum class Kind { Honest, Forger, Garbler, Silent } kind = Kind::Honest;
  SwarmNode node;
  std::unique_ptr<HistoryExchange> exchange;
  p2p::BoxFuture<void> saver;
  std::deque<SavedPage> saved;  // what the saver hands back to the network task
  std::function<void(const SavedPage&)> on_saved = [](const SavedPage&) {};  // as the saver hands it back
  p2p::CountingWaker waker;
  std::shared_ptr<core::BackfillRegistry> registry = std::make_shared<core::BackfillRegistry>();
  std::unique_ptr<OwnDeviceServing> own_device_serving;
  std::shared_ptr<CountingEvents> events = std::make_shared<CountingEvents>();
  std::set<p2p::PeerId> own_devices;  // peers the registry would prove to be of this account
  std::vector<std::optional<core::ThumbsSyncResponse>> thumb_batches;  // answers to own requests
  std::vector<p2p::PeerId> sources;
  std::map<std::string, std::vector<p2p::PeerId>> sources_by_group;  // when a group has its own order
  std::set<p2p::PeerId> nerves;  // the archive nodes its host knows
  std::shared_ptr<core::SiblingLinkTable> siblings = std::make_shared<core::SiblingLinkTable>();
  ReconRequests recon_requests;  // its own rounds and fetches
  std::optional<int> recon_answers_left;  // set: it answers that many reconciliation requests, then goes silent
  std::vector<std::pair<p2p::PeerId, core::SourceEvent::Kind>> source_events;  // as its host was told
  std::shared_ptr<p2p::ManualTimerSource> clock;
  bool metered = false;   // what its host says of the network
  bool full_passes = false;  // its full-pass steps ask their pages (else those are not asked)
  // Asked, each to go out at the first pump once its pause has passed on the shared clock.
  std::vector<std::pair<p2p::Instant, command::RequestHistory>> full_pass_pages;
  int runs_woken = 0;     // how often its host was asked to have the runs polled again
  core::GroupSyncTracker tracker;  // fed as the node's is: by its host, which its saver reports to

  // The node's host: the nerves it knows that the swarm holds a connection to; the requests the
  // host files go out through the exchange.
  std::shared_ptr<core::HistoryHost> host() {
    NodeHistoryHostParts parts;
    parts.connected_peers = [this] {
      std::vector<p2p::PeerId> connected;
      for (const auto& peer : nerves) {
        if (node.swarm->is_connected(peer)) connected.push_back(peer);
      }
      for (const auto& peer : own_devices) {
        if (node.swarm->is_connected(peer)) connected.push_back(peer);
      }
      return connected;
    };
    parts.is_nerve = [this](const p2p::PeerId& p) { return nerves.contains(p); };
    parts.is_own_device = [this](const p2p::PeerId& p) { return own_devices.contains(p); };
    parts.siblings = siblings;
    parts.metered = [this] { return metered; };
    parts.wake_runs = [this] { ++runs_woken; };
    parts.source_event = [this](const std::string& group, const p2p::PeerId& peer, const core::SourceEvent& event) {
      source_events.emplace_back(peer, event.kind);
      core::apply_source_event(tracker, group, peer, event, clock->now());
    };
    parts.send_request = [this](const p2p::PeerId& peer, const std::string& group, std::int64_t after) {
      exchange->queue_page_request(peer, group, after);
    };
    return std::make_shared<NodeHistoryHost>(std::move(parts));
  }

  void attach(std::shared_ptr<p2p::ManualTimerSource> shared_clock) {
    clock = std::move(shared_clock);
    HistoryExchangeSetup setup;
    setup.serving.store = node.participant.store;
    setup.serving.timers = clock;
    setup.serving.permit = core::PreparationPermit::create([](std::function<void()> job) { job(); });
    setup.facts = core::RequesterFacts{.is_sibling = [this](const p2p::PeerId& p) { return own_devices.contains(p); },
                                       .is_nerve = [](const p2p::PeerId&) { return false; },
                                       .is_bootstrap = [](const p2p::PeerId&) { return false; },
                                       .account_of = [this](const p2p::PeerId& p, std::uint64_t) {
                                         return own_devices.contains(p) ? *node.id : p;
                                       },
                                       .own_account = *node.id,
                                       .own_peer = *node.id,
                                       .is_member = {},
      .proves_member = {}};
    setup.now_unix = [] { return std::uint64_t{kEpoch + 100'000}; };
    setup.registry = registry;
    setup.is_connected = [this](const p2p::PeerId& p) { return node.swarm->is_connected(p); };
    setup.host = host();
    setup.comparisons.send_round = [this](command::ReconExchange asked) {
      const bool connected = node.swarm->is_connected(asked.peer);
      recon_requests.send_round(std::move(asked), node.swarm->behaviour().recon(), connected);
    };
    setup.comparisons.send_fetch = [this](command::ReconRequest asked) {
      const bool connected = node.swarm->is_connected(asked.peer);
      recon_requests.send_fetch(std::move(asked), node.swarm->behaviour().recon(), connected);
    };
    exchange = std::make_unique<HistoryExchange>(std::move(setup));
    HistorySaverSetup saving;
    saving.store = node.participant.store;
    saving.timers = clock;
    saving.is_own_account = [this](const p2p::PeerId& p) { return own_devices.contains(p); };
    saving.events = events;
    saving.deliver = [this](SavedPage page) {
      on_saved(page);
      saved.push_back(std::move(page));
    };
    // The full-pass bookkeeping sees the pages nobody waits for; its own next pages are not asked.
    FullPassHost book;
    book.store = node.participant.store;
    book.timers = clock;
    book.is_nerve = [this](const p2p::PeerId& p) { return nerves.contains(p); };
    book.in_backfill_registry = [this](const std::string& group) { return registry->is_running(group); };
    // As the network task takes the command the step queues, once its pause has passed.
    book.request_page = [this](const p2p::PeerId& peer, const std::string& group, p2p::Duration delay,
                               const core::PageStart& start) {
      if (!full_passes) return;
      const auto since = static_cast<std::uint64_t>(std::max<std::int64_t>(start.after, 0));
      full_pass_pages.emplace_back(clock->now() + delay,
                                   command::RequestHistory{command::HistoryToSaver{}, group, peer, since, start.row});
    };
    std::make_shared<FullPassBook>(std::move(book))->attach(saving);
    saving.source_event = [host = exchange->setup().host](const std::string& group, const p2p::PeerId& peer,
                                                          const core::SourceEvent& event) {
      host->note_source_event(group, peer, event);
    };
    saving.chains = exchange->setup().chains;
    saver = std::move(*install_history_saver(exchange->setup().saves, std::move(saving)));
    own_device_serving = std::make_unique<OwnDeviceServing>(exchange->setup());
  }

  void pump(p2p::Instant now) {
    while (!node.other_events.empty()) {
      auto event = std::move(node.other_events.front());
      node.other_events.pop_front();
      if (auto* thumbs = std::get_if<core::NodeBehaviourEvent::ThumbsSync>(&event.value)) {
        take_thumbs(thumbs->event);
        continue;
      }
      if (auto* recon = std::get_if<core::NodeBehaviourEvent::Recon>(&event.value)) {
        take_recon(recon->event);
        continue;
      }
      auto* history = std::get_if<core::NodeBehaviourEvent::HistorySync>(&event.value);
      if (!history) continue;
      if (kind == Kind::Honest) {
        exchange->handle_event(history->event);
      } else {
        answer_badly(history->event);
      }
    }
    auto cx = waker.context();
    (void)saver->poll(cx);
    while (!saved.empty()) {
      exchange->take_saved(std::move(saved.front()));
      saved.pop_front();
    }
    for (auto& [due, asked] : std::exchange(full_pass_pages, {})) {
      if (due > now) {
        full_pass_pages.emplace_back(due, std::move(asked));
        continue;
      }
      exchange->request_history(std::move(asked), node.swarm->behaviour().history_sync());
    }
    if (exchange) {
      exchange->tick(now, node.swarm->behaviour().history_sync(), [this](const std::string& group) {
        auto own = sources_by_group.find(group);
        return own == sources_by_group.end() ? sources : own->second;
      });
    }
  }

  void take_thumbs(core::ThumbsSyncEvent& event) {
    if (auto* failed = std::get_if<core::ThumbsSyncEvent::OutboundFailure>(&event.value)) {
      (void)failed;
      thumb_batches.emplace_back(std::nullopt);
      return;
    }
    auto* message = std::get_if<core::ThumbsSyncEvent::Message>(&event.value);
    if (!message) return;
    if (auto* response = std::get_if<1>(&message->message.value)) {
      thumb_batches.emplace_back(response->response);
      return;
    }
    own_device_serving->handle_thumbs_event(event);
  }

  // Answers to its own requests settle them; a request it no longer answers is dropped, which
  // the asker hears as a failed request.
  void take_recon(core::ReconEvent& event) {
    if (recon_requests.handle_event(event)) return;
    if (recon_answers_left) {
      if (*recon_answers_left == 0) return;
      --*recon_answers_left;
    }
    own_device_serving->handle_recon_event(event);
  }

  // Pages that claim the longest history: rows of another group, or bytes that are no rows.
  void answer_badly(core::HistorySyncEvent& event) {
    using Message = core::HistorySyncEvent::Message;
    auto* message = std::get_if<Message>(&event.value);
    if (!message) return;
    auto* request = std::get_if<0>(&message->message.value);
    if (!request || kind == Kind::Silent) return;
    core::HistorySyncResponse page;
    page.total = 1'000'000;
    page.has_more = true;
    if (kind == Kind::Forger) {
      for (int i = 0; i < 20; ++i) {
        auto forged = row("no-es-este", "falsa" + std::to_string(i), node, i);
        core::append_frame(page.messages, core::encode_chat_message(forged));
      }
    } else {
      page.messages = Bytes(4096, 0xEE);
    }
    (void)request->channel.send(std::move(page));
  }
};

class HistoryBackfillNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* n : {&a, &b, &c, &stranger, &forger, &garbler}) {
      auto started = n->node.start(io, network_key);
      ASSERT_TRUE(started) << started.error().message;
      n->attach(clock);
    }
    forger.kind = HistoryNode::Kind::Forger;
    garbler.kind = HistoryNode::Kind::Garbler;
    for (auto* n : {&a, &b, &c}) {
      for (const char* id : {"g1", "g2"}) {
        core::Group group;
        group.id = id;
        group.name = id;
        group.creator_peer_id = a.node.participant.peer_id_bytes;
        ASSERT_TRUE(core::upsert_group(*n->node.participant.store, group));
        // Everyone wrote once before C stopped.
        int k = 0;
        for (auto* writer : {&a, &b, &c}) {
          auto first = row(id, std::string(id) + "-hola-" + std::to_string(k), writer->node, k);
          ++k;
          ASSERT_TRUE(core::insert_message(*n->node.participant.store, first));
        }
      }
    }
    core::DirectChatRow chat;
    chat.chat_id = "chat-ab";
    chat.peer = b.node.participant.peer_id_bytes;
    ASSERT_TRUE(core::insert_direct_chat(*a.node.participant.store, chat));
    core::Group chat_group;  // a private chat keeps a group row of its own, as every group does
    chat_group.id = "chat-ab";
    ASSERT_TRUE(core::upsert_group(*a.node.participant.store, chat_group));
    ASSERT_TRUE(core::insert_message(*a.node.participant.store, row("chat-ab", "privado", b.node, 5)));
  }

  /// Drives every node until `done`; the shared hand-driven clock moves to the next deadline of
  /// the runs whenever no request is out, so pauses pass at once and no answer is cut short.
  bool drive(const std::function<bool()>& done) {
    std::vector<HistoryNode*> all = {&a, &b, &c, &stranger, &forger, &garbler};
    return examples::drive_until(
        io, {&a.node, &b.node, &c.node, &stranger.node, &forger.node, &garbler.node},
        [&] {
          for (auto* n : all) n->pump(clock->now());
          const bool waiting = std::any_of(all.begin(), all.end(), [](HistoryNode* n) { return n->exchange->awaiting_answers(); });
          if (!waiting) {
            std::optional<p2p::Instant> next;
            for (auto* n : all) {
              if (auto at = n->exchange->next_deadline(); at && (!next || *at < *next)) next = at;
              for (const auto& [due, asked] : n->full_pass_pages) {
                if (!next || due < *next) next = due;
              }
            }
            if (next && *next > clock->now()) clock->advance(*next - clock->now());
          }
          return done();
        },
        std::chrono::seconds(120));
  }

  void link(HistoryNode& dialer, HistoryNode& listener) {
    auto linked = examples::connect(io, dialer.node, listener.node);
    ASSERT_TRUE(linked) << linked.error().message;
  }

  // The newcomer joined `groups`, which `creator` made, has written nothing, and asks only it.
  void join_from(HistoryNode& newcomer, HistoryNode& creator, std::initializer_list<std::string> groups) {
    for (const auto& id : groups) {
      core::Group joined;
      joined.id = id;
      joined.creator_peer_id = creator.node.participant.peer_id_bytes;
      ASSERT_TRUE(core::upsert_group(*newcomer.node.participant.store, joined));
    }
    link(newcomer, creator);
    newcomer.sources = {*creator.node.id};
  }

  bool backfill(HistoryNode& n, std::initializer_list<std::string> groups) {
    for (const auto& g : groups) EXPECT_TRUE(n.exchange->start_backfill(g, kFromScratch));
    return drive([&] {
      return std::all_of(groups.begin(), groups.end(), [&](const std::string& g) { return n.exchange->finished(g).has_value(); });
    });
  }

  examples::LoopbackDialing loopback;
  asio::io_context io;
  const p2p::PnetKey network_key = examples::example_network_key(0x3c);
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  HistoryNode a, b, c, stranger, forger, garbler;
};

TEST_F(HistoryBackfillNodes, StoppedNodeCatchesUpToExactlyWhatTheOthersHold) {
  // While C is away, A and B write 2,000 messages in two groups and fill each other in.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(core::insert_message(*a.node.participant.store, row("g1", "a" + std::to_string(i), a.node, 10 + i)));
    ASSERT_TRUE(core::insert_message(*b.node.participant.store, row("g2", "b" + std::to_string(i), b.node, 10 + i / 3)));
  }
  link(a, b);
  a.sources = {*b.node.id};
  b.sources = {*a.node.id};
  ASSERT_TRUE(backfill(a, {"g2"}));
  ASSERT_TRUE(backfill(b, {"g1"}));
  ASSERT_EQ(a.exchange->finished("g2"), core::BackfillOutcome::Done);
  ASSERT_EQ(b.exchange->finished("g1"), core::BackfillOutcome::Done);
  ASSERT_EQ(message_ids(*a.node.participant.store, "g1"), message_ids(*b.node.participant.store, "g1"));
  ASSERT_EQ(message_ids(*a.node.participant.store, "g2").size(), 1003u);

  // C comes back. The bad responders are listed first and claim the longest history.
  for (auto* peer : {&forger, &garbler, &a, &b}) link(c, *peer);
  // Each group's fill leans on another honest node, so neither runs into a page rate limit.
  c.sources = {*forger.node.id, *garbler.node.id, *a.node.id, *b.node.id};
  c.sources_by_group["g2"] = {*forger.node.id, *garbler.node.id, *b.node.id, *a.node.id};
  ASSERT_TRUE(backfill(c, {"g1", "g2"}));
  EXPECT_EQ(c.exchange->finished("g1"), core::BackfillOutcome::Done);
  EXPECT_EQ(c.exchange->finished("g2"), core::BackfillOutcome::Done);
  for (const char* g : {"g1", "g2"}) {
    EXPECT_EQ(message_ids(*c.node.participant.store, g), message_ids(*a.node.participant.store, g)) << g;
    // A fill that reached the beginning from peers that are not own devices closes the group's
    // history: no fill is pending and the whole history counts as held.
    auto mark = core::get_config(*c.node.participant.store, core::fill_mark_key(g));
    EXPECT_TRUE(mark && !*mark) << "no fill left pending for " << g;
    auto needs = core::needs_full_history_sync(*c.node.participant.store, g);
    EXPECT_TRUE(needs && !*needs) << "the whole history is held for " << g;
  }
  EXPECT_EQ(message_ids(*c.node.participant.store, "no-es-este").size(), 0u);
  const auto shown = std::count(c.events->seen.begin(), c.events->seen.end(),
                                std::pair<std::string, std::string>{"new-message", "\"p2p-sync\""});
  EXPECT_GE(shown, 4) << "one event per page that saved rows";
  EXPECT_LT(shown, 100) << "one per page, never one per row";
}

TEST_F(HistoryBackfillNodes, LeavingTheGroupStopsItsRunAndFreesTheGroup) {
  link(c, a);
  c.sources = {*a.node.id};
  ASSERT_TRUE(c.exchange->start_backfill("g1", kFromScratch));
  EXPECT_FALSE(c.exchange->start_backfill("g1", kFromScratch)) << "one run per group";
  EXPECT_TRUE(c.registry->cancel_group_backfill("g1"));
  ASSERT_TRUE(drive([&] { return c.exchange->finished("g1").has_value(); }));
  EXPECT_EQ(c.exchange->finished("g1"), core::BackfillOutcome::Stopped);
  EXPECT_FALSE(c.registry->is_running("g1"));
  EXPECT_TRUE(c.exchange->start_backfill("g1", kFromScratch));
}

TEST_F(HistoryBackfillNodes, ThumbnailBatchesGoToOwnDevicesOnly) {
  auto with_thumb = row("g1", "foto", a.node, 50);
  with_thumb.thumb_cid = "thumb-foto";
  with_thumb.thumb_data = Bytes(300, 0x11);
  ASSERT_TRUE(core::insert_message(*a.node.participant.store, with_thumb));
  a.own_devices = {*b.node.id};
  link(b, a);
  link(stranger, a);
  for (auto* asker : {&b, &stranger}) {
    asker->node.swarm->behaviour().thumbs_sync().send_request(*a.node.id, {"g1", {"thumb-foto", "nada"}});
  }
  ASSERT_TRUE(drive([&] { return b.thumb_batches.size() == 1 && stranger.thumb_batches.size() == 1; }));
  ASSERT_TRUE(b.thumb_batches[0]);
  ASSERT_EQ(b.thumb_batches[0]->size(), 1u);
  EXPECT_EQ(b.thumb_batches[0]->front(), (core::ThumbItem{"thumb-foto", Bytes(300, 0x11)}));
  ASSERT_TRUE(stranger.thumb_batches[0]);
  EXPECT_TRUE(stranger.thumb_batches[0]->empty());
}

// A newcomer has the groups it joined and has written nothing in them: it gets each one as it
// travels on the topic (a keyed group with only its sealed rows: these were stored without an
// envelope, so none goes), and nothing of a private chat it was never in.
TEST_F(HistoryBackfillNodes, ANewcomerGetsTheGroupsAsTheyTravelAndNothingOfAPrivateChat) {
  ASSERT_TRUE(core::upsert_group_key(*a.node.participant.store, "g2", std::string(64, 'a'), 1));
  join_from(stranger, a, {"g1", "g2"});
  ASSERT_TRUE(backfill(stranger, {"g1", "g2", "chat-ab"}));
  for (const char* id : {"g1", "g2", "chat-ab"}) {
    EXPECT_EQ(stranger.exchange->finished(id), core::BackfillOutcome::Done) << id;
  }
  EXPECT_EQ(message_ids(*stranger.node.participant.store, "g1"), message_ids(*a.node.participant.store, "g1"));
  EXPECT_EQ(message_ids(*stranger.node.participant.store), message_ids(*a.node.participant.store, "g1"))
      << "nothing of the keyed group's unsealed rows, nor of the private chat";
}

TEST_F(HistoryBackfillNodes, APageLostWithItsConnectionIsAskedAgainOfTheSamePeer) {
  link(c, a);
  c.sources = {*a.node.id};
  ASSERT_TRUE(c.exchange->start_backfill("g1", kFromScratch));
  for (int i = 0; i < 10 && c.exchange->pending().empty(); ++i) c.pump(clock->now());
  ASSERT_EQ(c.exchange->pending().entries().size(), 1u);
  const auto id = c.exchange->pending().entries().begin()->first;
  const auto first_after = c.exchange->pending().entries().begin()->second.after_ts;
  using Failure = p2p::request_response::OutboundFailure;
  core::HistorySyncEvent lost{core::HistorySyncEvent::OutboundFailure{
      *a.node.id, p2p::request_response::OutboundRequestId{id}, Failure{Failure::Kind::ConnectionClosed, std::nullopt}}};
  c.exchange->handle_event(lost);
  EXPECT_TRUE(c.exchange->pending().empty());
  EXPECT_TRUE(c.exchange->awaiting_answers()) << "the re-ask waits for the next tick";
  c.pump(clock->now());
  ASSERT_EQ(c.exchange->pending().entries().size(), 1u);
  const auto& again = c.exchange->pending().entries().begin()->second;
  EXPECT_NE(c.exchange->pending().entries().begin()->first, id);
  EXPECT_EQ(again.reasks, 1u);
  EXPECT_EQ(again.peer, *a.node.id);
  EXPECT_EQ(again.after_ts, first_after) << "the same page";
  // The first request's own answer still comes; it matches nothing any more and is dropped.
  ASSERT_TRUE(drive([&] { return c.exchange->finished("g1").has_value(); }));
  EXPECT_EQ(c.exchange->finished("g1"), core::BackfillOutcome::Done);
  EXPECT_EQ(message_ids(*c.node.participant.store, "g1"), message_ids(*a.node.participant.store, "g1"));
}

TEST_F(HistoryBackfillNodes, APageTheStoreCouldNotSaveCountsAsFailedAndIsAskedAgain) {
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(core::insert_message(*a.node.participant.store, row("g1", "a" + std::to_string(i), a.node, 10 + i)));
    ASSERT_TRUE(core::insert_message(*b.node.participant.store, row("g1", "a" + std::to_string(i), a.node, 10 + i)));
  }
  auto& store = *c.node.participant.store;
  {
    auto writer = store.lock_writer();
    ASSERT_TRUE(writer->exec("CREATE TRIGGER full_disk BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'disco lleno'); END"));
  }
  int unsaved = 0;
  c.on_saved = [&](const SavedPage& page) {
    if (page.answer || unsaved++ > 0) return;
    auto writer = store.lock_writer();
    EXPECT_TRUE(writer->exec("DROP TRIGGER full_disk"));
  };
  link(c, a);
  link(c, b);
  c.sources = {*a.node.id, *b.node.id};
  ASSERT_TRUE(backfill(c, {"g1"}));
  EXPECT_GE(unsaved, 1);
  EXPECT_EQ(c.exchange->finished("g1"), core::BackfillOutcome::Done);
  EXPECT_EQ(message_ids(store, "g1"), message_ids(*a.node.participant.store, "g1")) << "nothing of it lost";
}

TEST_F(HistoryBackfillNodes, PagesAskedByCommandsGoToTheSaverOrTheirAsker) {
  auto& sync = c.node.swarm->behaviour().history_sync();
  auto saves = c.exchange->setup().saves;
  // Not connected: a page nobody waits for becomes one notice for the saver; an asked one
  // closes its asker's wait and leaves no notice.
  c.exchange->request_history({command::HistoryToSaver{}, "g1", *a.node.id, 0}, sync);
  EXPECT_EQ(saves->backlog(), 1u);
  auto [reply, answer] = p2p::oneshot<HistoryAnswer>();
  c.exchange->request_history({command::HistoryToReply{std::move(reply)}, "g1", *a.node.id, 0}, sync);
  EXPECT_EQ(saves->backlog(), 1u);
  auto cx = c.waker.context();
  auto closed = answer.poll(cx);
  ASSERT_TRUE(closed.is_ready());
  EXPECT_FALSE(closed->has_value());
  EXPECT_TRUE(c.exchange->pending().empty());

  link(c, a);
  auto [asked_reply, asked_answer] = p2p::oneshot<HistoryAnswer>();
  c.exchange->request_history({command::HistoryToReply{std::move(asked_reply)}, "g1", *a.node.id, 0}, sync);
  ASSERT_EQ(c.exchange->pending().entries().size(), 1u);
  std::optional<HistoryAnswer> got;
  ASSERT_TRUE(drive([&] {
    if (auto polled = asked_answer.poll(cx); polled.is_ready() && polled->has_value()) got = std::move(**polled);
    return got.has_value();
  }));
  EXPECT_EQ(got->total, 3u) << "the page comes to its asker once it is stored";
  EXPECT_EQ(message_ids(*c.node.participant.store, "g1"), message_ids(*a.node.participant.store, "g1"));
}

// Rows of g1 at A and B at the given seconds, named `prefix` + second.
void write_everywhere(std::initializer_list<HistoryNode*> nodes, const std::string& prefix, int from, int to) {
  for (auto* n : nodes) {
    for (int ts = from; ts < to; ++ts) {
      ASSERT_TRUE(core::insert_message(*n->node.participant.store, row("g1", prefix + std::to_string(ts), n->node, ts)));
    }
  }
}

TEST_F(HistoryBackfillNodes, AResumedFillContinuesAfterWhatItHoldsWhereAFreshOneProbesFirst) {
  // C and B had filled g1 before they stopped: C down to second 50, B never finished one.
  write_everywhere({&a, &b, &c}, "visto", 100, 110);
  write_everywhere({&a}, "medio", 60, 90);
  write_everywhere({&a}, "nuevo", 200, 230);
  ASSERT_TRUE(core::set_fill_mark(*c.node.participant.store, "g1", kEpoch + 50, false));
  auto floor = core::fill_floor(*c.registry, *c.node.participant.store, "g1");
  ASSERT_EQ(floor, kEpoch + 50);
  link(c, a);
  link(b, a);
  for (auto* n : {&b, &c}) n->sources = {*a.node.id};
  ASSERT_TRUE(c.exchange->start_backfill("g1", backfill_reason_of(sync_plan::Resume{*floor})));
  ASSERT_TRUE(b.exchange->start_backfill("g1", backfill_reason_of(sync_plan::Fresh{})));
  std::map<HistoryNode*, std::int64_t> first_after;
  ASSERT_TRUE(drive([&] {
    for (auto* n : {&b, &c}) {
      if (!first_after.contains(n) && !n->exchange->pending().empty()) {
        first_after[n] = n->exchange->pending().entries().begin()->second.after_ts;
      }
    }
    return b.exchange->finished("g1").has_value() && c.exchange->finished("g1").has_value();
  }));
  EXPECT_EQ(first_after[&c], kEpoch + 108) << "after the newest message C holds";
  EXPECT_EQ(first_after[&b], INT64_MAX) << "a probe for the total";
  for (auto* n : {&b, &c}) {
    EXPECT_EQ(n->exchange->finished("g1"), core::BackfillOutcome::Done);
    EXPECT_EQ(message_ids(*n->node.participant.store, "g1"), message_ids(*a.node.participant.store, "g1"));
  }
}

// Rows of a burst at A: `count` rows of g1 in second `ts`, stored in an order their ids do not
// follow.
void write_burst(HistoryNode& n, int ts, int count) {
  for (int i = 0; i < count; ++i) {
    const auto id = "rafaga-" + std::to_string((i * 7919) % 10'007);
    ASSERT_TRUE(core::insert_message(*n.node.participant.store, row("g1", id, n.node, ts)));
  }
}

// A newcomer is served 500 rows a page; a burst put 700 in one second. Each page starts after the
// last row of the one before, so the second comes whole, and in A's order.
TEST_F(HistoryBackfillNodes, ANewcomerGetsASecondFullerThanAPageWhole) {
  write_everywhere({&a}, "antes", 10, 310);
  write_burst(a, 400, 700);
  write_everywhere({&a}, "despues", 401, 601);
  join_from(stranger, a, {"g1"});
  ASSERT_TRUE(backfill(stranger, {"g1"}));
  EXPECT_EQ(stranger.exchange->finished("g1"), core::BackfillOutcome::Done);
  EXPECT_EQ(message_ids(*stranger.node.participant.store, "g1").size(), 1203u);
  EXPECT_EQ(message_ids(*stranger.node.participant.store, "g1"), message_ids(*a.node.participant.store, "g1"));
  auto in_order = [](core::SqliteStore& store) {
    const auto burst =
        core::list_messages_after(store, "g1", core::PageStart{kEpoch + 399}, 700, core::MessagesAfter::All);
    std::vector<std::string> ids;
    for (const auto& m : burst.value()) ids.push_back(m.id);
    return ids;
  };
  EXPECT_EQ(in_order(*stranger.node.participant.store), in_order(*a.node.participant.store))
      << "the burst in A's order";
}

// C's copy of g1 has a hole that its fill mark does not show: the fill resumed from it ends short
// of the total A showed. No nerve is about: A is asked the delta too, its last page compares the
// counts with the fill over, and a pass from the start with A brings the hole, burst and all.
TEST_F(HistoryBackfillNodes, AHoleAMembersCountShowsIsFilledFromItWithoutNerves) {
  write_everywhere({&a, &c}, "antes", 10, 110);
  write_everywhere({&a}, "hueco", 110, 410);
  write_burst(a, 500, 600);
  write_everywhere({&a, &c}, "despues", 600, 700);
  ASSERT_TRUE(core::set_fill_mark(*c.node.participant.store, "g1", kEpoch + 5, false));
  c.full_passes = true;
  link(c, a);
  c.sources = {*a.node.id};
  p2p::testing::LogCapture log(spdlog::level::info);
  ASSERT_TRUE(c.exchange->start_backfill("g1", backfill_reason_of(sync_plan::Resume{kEpoch + 5})));
  ASSERT_TRUE(drive([&] {
    return c.exchange->finished("g1").has_value() && !c.exchange->awaiting_answers() &&
           message_ids(*c.node.participant.store, "g1") == message_ids(*a.node.participant.store, "g1");
  })) << message_ids(*c.node.participant.store, "g1").size() << " of "
       << message_ids(*a.node.participant.store, "g1").size();
  EXPECT_EQ(log.lines_with("muestra el hueco").size(), 1u);
  EXPECT_EQ(log.lines_with("; pasada completa").size(), 1u);
  auto gap = core::get_config(*c.node.participant.store, gap_key("g1", *a.node.id));
  EXPECT_TRUE(gap && !*gap) << "a pass that brought everything leaves no gap";
}

// A's server cannot prove C a member (C never wrote), so it serves C as anyone else: 500 rows a
// page, 12 pages a minute, and a 13th page is not answered. C's copy lacks 7,200 rows of g1:
// the delta's count shows the hole, and the pass from the start needs 15 pages. Each refusal
// pauses the pass for the server's minute, after which it goes on from the page it had reached.
TEST_F(HistoryBackfillNodes, AHoleOfManyPagesFromAnUnprovenMemberIsFilledAcrossItsRateWindows) {
  write_everywhere({&a}, "hueco", 10, 7210);
  write_everywhere({&a, &c}, "despues", 8000, 8100);
  c.full_passes = true;
  link(c, a);
  p2p::testing::LogCapture log(spdlog::level::info);
  const auto started = clock->now();
  c.exchange->queue_page_request(*a.node.id, "g1", kEpoch + 7999);
  const bool filled = drive([&] {
    return !c.exchange->awaiting_answers() && c.full_pass_pages.empty() &&
           message_ids(*c.node.participant.store, "g1") == message_ids(*a.node.participant.store, "g1");
  });
  const auto held = message_ids(*c.node.participant.store, "g1").size();
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - started).count();
  ASSERT_TRUE(filled) << held << " of " << message_ids(*a.node.participant.store, "g1").size() << " rows after "
                      << waited << " s on the hand clock";
  EXPECT_EQ(log.lines_with("; pasada completa").size(), 1u) << "one pass, paused and resumed";
  EXPECT_GE(waited, 60) << "the server's minute passed before the rest was served";
  EXPECT_LT(waited, 5 * 60);
}

// A newcomer's fill from scratch takes a group of 7,300 rows from A, which serves it 12 pages a
// minute: a refused page pauses the run on the same source, and it ends Done with every row.
TEST_F(HistoryBackfillNodes, ANewcomerFillsAGroupOfManyPagesFromAServerThatRatesItAStranger) {
  write_everywhere({&a}, "viejo", 10, 7310);
  join_from(stranger, a, {"g1"});
  const auto started = clock->now();
  ASSERT_TRUE(backfill(stranger, {"g1"}));
  const auto held = message_ids(*stranger.node.participant.store, "g1").size();
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - started).count();
  EXPECT_EQ(stranger.exchange->finished("g1"), core::BackfillOutcome::Done)
      << held << " rows after " << waited << " s on the hand clock";
  EXPECT_EQ(message_ids(*stranger.node.participant.store, "g1"), message_ids(*a.node.participant.store, "g1"))
      << held << " rows after " << waited << " s on the hand clock";
  EXPECT_GE(waited, 60);
}

// A newcomer opens g1, of which A holds 5,014 rows: the opening asks A from the start, and A
// arriving on the open group's topic asks it again from there. A serves a peer it cannot prove a
// member 500 rows a page and 12 pages a minute: one chain of 11 pages fits in that minute, and
// g2, opened next, is not kept waiting behind pages asked twice.
TEST_F(HistoryBackfillNodes, OpeningAndAnArrivalAskTheSamePeerForOneChainOfPages) {
  write_everywhere({&a}, "nuevo", 10, 5021);  // with the three rows of before, 5,014
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(core::insert_message(*a.node.participant.store, row("g2", "otro" + std::to_string(i), a.node, 10 + i)));
  }
  join_from(stranger, a, {"g1", "g2"});
  stranger.full_passes = true;
  p2p::testing::LogCapture log(spdlog::level::info);
  auto& sync = stranger.node.swarm->behaviour().history_sync();
  const auto holds = [&](const char* group) {
    return message_ids(*stranger.node.participant.store, group) == message_ids(*a.node.participant.store, group);
  };
  const auto since = [&](p2p::Instant from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - from).count();
  };
  const auto opened = clock->now();
  for (int asker = 0; asker < 2; ++asker) {
    stranger.exchange->request_history({command::HistoryToSaver{}, "g1", *a.node.id, 0}, sync);
  }
  ASSERT_TRUE(drive([&] { return holds("g1"); }));
  const auto g1_ms = since(opened);
  const auto second = clock->now();
  stranger.exchange->request_history({command::HistoryToSaver{}, "g2", *a.node.id, 0}, sync);
  ASSERT_TRUE(drive([&] { return holds("g2"); }));
  const auto g2_ms = since(second);
  const auto pages = log.lines_with("Requesting group g1 from " + a.node.id->to_base58()).size();
  const auto refused = log.lines_with("quedó sin respuesta").size();
  std::cout << "5,014 rows: " << pages << " pages, " << refused << " refused, whole in " << g1_ms
            << " ms; the group opened next whole " << g2_ms << " ms after\n";
  EXPECT_EQ(pages, 11u);
  EXPECT_EQ(refused, 0u);
  EXPECT_LT(g1_ms, 10'000);
  EXPECT_LT(g2_ms, 5'000);
}

// A peer that takes every history request of g1 and never answers: a catch-up of the open group
// asks it each minute (a member arriving on the topic does so). Its page is asked again after the
// server's minute, and the third unanswered in a row gives it up: in ten minutes it is asked three
// times, a preview run of the group asks it nothing more and fails, and once the group is opened
// again it is asked again.
TEST_F(HistoryBackfillNodes, APeerThatNeverAnswersIsAskedThreeTimesUntilTheGroupIsOpenedAgain) {
  garbler.kind = HistoryNode::Kind::Silent;
  c.full_passes = true;
  link(c, garbler);
  c.sources = {*garbler.node.id};
  p2p::testing::LogCapture log(spdlog::level::info);
  auto& sync = c.node.swarm->behaviour().history_sync();
  const auto asked = [&] { return log.lines_with("Requesting group g1 from " + garbler.node.id->to_base58()).size(); };
  // Drives until `until` on the hand clock, moving it on whenever nothing is awaited.
  const auto run_until = [&](p2p::Instant until) {
    return drive([&] {
      if (!c.exchange->awaiting_answers() && clock->now() < until) {
        const auto next = c.exchange->next_deadline();
        if (!next || *next > until) clock->advance(until - clock->now());
      }
      return clock->now() >= until && !c.exchange->awaiting_answers();
    });
  };
  for (int minute = 0; minute < 10; ++minute) {
    c.exchange->request_history({command::HistoryToSaver{}, "g1", *garbler.node.id, kEpoch + 2}, sync);
    ASSERT_TRUE(run_until(clock->now() + std::chrono::seconds(60))) << "minute " << minute;
  }
  std::cout << "a peer that never answers, ten minutes of catch-ups: asked " << asked() << " times\n";
  EXPECT_EQ(asked(), 3u);
  EXPECT_TRUE(c.exchange->refusals().given_up("g1", *garbler.node.id));

  ASSERT_TRUE(c.exchange->start_backfill("g1", backfill_reason_of(sync_plan::Preview{0})));
  ASSERT_TRUE(drive([&] { return c.exchange->finished("g1").has_value(); }));
  EXPECT_EQ(c.exchange->finished("g1"), core::BackfillOutcome::Failed);
  EXPECT_EQ(asked(), 3u) << "a run asks no source given up for its group";

  c.exchange->group_opened("g1");
  c.exchange->request_history({command::HistoryToSaver{}, "g1", *garbler.node.id, kEpoch + 2}, sync);
  ASSERT_TRUE(run_until(clock->now() + std::chrono::seconds(1)));
  EXPECT_EQ(asked(), 4u) << "opening the group again is a change";
}

TEST_F(HistoryBackfillNodes, APreviewStopsAfterItsFirstWindowAndMarksNoFill) {
  // 2,500 messages over the last 2,500 seconds of a group that began 10,000 seconds ago.
  write_everywhere({&a}, "reciente", 97'500, 100'000);
  core::Group group;
  group.id = "g1";
  group.name = "g1";
  group.creator_peer_id = a.node.participant.peer_id_bytes;
  group.created_at = kEpoch + 90'000;
  ASSERT_TRUE(core::upsert_group(*c.node.participant.store, group));
  link(c, a);
  c.sources = {*a.node.id};
  ASSERT_TRUE(c.exchange->start_backfill("g1", backfill_reason_of(sync_plan::Preview{0})));
  ASSERT_TRUE(drive([&] { return c.exchange->finished("g1").has_value(); }));
  EXPECT_EQ(c.exchange->finished("g1"), core::BackfillOutcome::Previewed);
  const auto held = message_ids(*c.node.participant.store, "g1").size();
  EXPECT_GT(held, 500u) << "the preview brought its window";
  EXPECT_LT(held, 2000u) << "and stopped there";
  // A later fill goes on below the window the preview brought.
  auto mark = core::get_config(*c.node.participant.store, core::fill_mark_key("g1"));
  ASSERT_TRUE(mark && *mark) << "the preview leaves the fill mark at its window's floor";
  const auto floor = core::parse_fill_mark(**mark);
  ASSERT_TRUE(floor);
  EXPECT_FALSE(floor->closed);
  EXPECT_LE(floor->number, *core::get_latest_message_timestamp(*c.node.participant.store, "g1"));
}

// On a metered network a group that holds a window's worth of messages brings the next window
// only as the user scrolls back: the fill waits at the boundary, and the push of a short page
// (`get_messages_before` reaching the oldest stored message) wakes it and has A asked again.
TEST_F(HistoryBackfillNodes, OnAMeteredNetworkTheNextWindowWaitsForTheScrollsPush) {
  p2p::testing::LogCapture log(spdlog::level::info);
  // 2,500 messages over the last 2,500 seconds of a group that began 10,000 seconds ago.
  write_everywhere({&a}, "reciente", 97'500, 100'000);
  core::Group group;
  group.id = "g1";
  group.name = "g1";
  group.creator_peer_id = a.node.participant.peer_id_bytes;
  group.created_at = kEpoch + 90'000;
  ASSERT_TRUE(core::upsert_group(*c.node.participant.store, group));
  link(c, a);
  c.sources = {*a.node.id};
  c.metered = true;
  ASSERT_TRUE(c.exchange->start_backfill("g1", kFromScratch));
  ASSERT_TRUE(drive([&] { return !log.lines_with("espera un empujón del scroll").empty(); }));
  const auto held = message_ids(*c.node.participant.store, "g1").size();
  EXPECT_GE(held, 300u) << "a window's worth is what makes it wait";

  const auto idle_from = clock->now();
  ASSERT_TRUE(drive([&] { return clock->now() - idle_from >= std::chrono::seconds(60); }));
  EXPECT_EQ(message_ids(*c.node.participant.store, "g1").size(), held) << "nothing asked while nobody scrolls";
  EXPECT_FALSE(c.exchange->finished("g1"));
  EXPECT_EQ(log.lines_with("espera un empujón del scroll").size(), 1u) << "logged once for the window";

  // What `get_messages_before` does with a short page: the fill has older history to bring.
  const auto floor = c.registry->fill_floor("g1");
  ASSERT_TRUE(floor && *floor > 0);
  const auto woken = c.runs_woken;
  ASSERT_TRUE(c.registry->push_scroll("g1"));
  EXPECT_EQ(c.runs_woken, woken + 1) << "the push wakes the waiting run";
  ASSERT_TRUE(drive([&] { return message_ids(*c.node.participant.store, "g1").size() > held; }))
      << "the next page is asked of A";
}

TEST_F(HistoryBackfillNodes, ADeltaWithNoSiblingAsksTheNervesForWhatFollowsAndMarksNoFill) {
  write_everywhere({&a}, "nuevo", 200, 230);
  c.nerves = {*a.node.id, *b.node.id};  // B is known but not connected
  link(c, a);
  const auto newest = core::get_latest_message_timestamp(*c.node.participant.store, "g1");
  ASSERT_TRUE(newest);
  ASSERT_TRUE(c.exchange->start_backfill("g1", backfill_reason_of(sync_plan::Delta{*newest})));
  c.pump(clock->now());
  ASSERT_EQ(c.exchange->pending().entries().size(), 1u) << "the delta goes out with the tick that ended the run";
  const auto& asked = c.exchange->pending().entries().begin()->second;
  EXPECT_EQ(asked.peer, *a.node.id) << "the connected nerve only";
  EXPECT_EQ(asked.after_ts, *newest);
  ASSERT_TRUE(drive([&] {
    return c.exchange->finished("g1").has_value() &&
           message_ids(*c.node.participant.store, "g1").size() == message_ids(*a.node.participant.store, "g1").size();
  }));
  EXPECT_EQ(c.exchange->finished("g1"), core::BackfillOutcome::Done);
  EXPECT_FALSE(c.registry->is_running("g1"));
  auto mark = core::get_config(*c.node.participant.store, core::fill_mark_key("g1"));
  EXPECT_TRUE(mark && !*mark) << "a delta from the nerves is no complete fill";
}

TEST_F(HistoryBackfillNodes, ANerveAnsweringTheFullHistoryToItsEndMarksTheGroupFullySynced) {
  for (auto* n : {&a, &c}) {
    core::Group group;
    group.id = "vacio";
    group.name = "vacio";
    group.creator_peer_id = a.node.participant.peer_id_bytes;
    ASSERT_TRUE(core::upsert_group(*n->node.participant.store, group));
  }
  c.nerves = {*a.node.id};
  link(c, a);
  auto& sync = c.node.swarm->behaviour().history_sync();
  auto& store = *c.node.participant.store;
  const auto answered = [&] { return drive([&] { return !c.exchange->awaiting_answers(); }); };
  // An empty page after a time says nothing of what came before it.
  c.exchange->request_history({command::HistoryToSaver{}, "vacio", *a.node.id, 5}, sync);
  ASSERT_TRUE(answered());
  EXPECT_EQ(core::needs_full_history_sync(store, "vacio"), true);
  c.exchange->request_history({command::HistoryToSaver{}, "vacio", *a.node.id, 0}, sync);
  ASSERT_EQ(c.exchange->pending().entries().size(), 1u);
  EXPECT_EQ(c.exchange->pending().entries().begin()->second.full_sync_group, "vacio");
  ASSERT_TRUE(answered());
  EXPECT_EQ(core::needs_full_history_sync(store, "vacio"), false) << "the nerve had nothing from the beginning on";
}

// C enters g1 again with no fill left to run: the entry restarts g1's sync state, and only the
// members' answers to the catch-up asked of them can conclude it, whether C missed nothing or
// missed what A wrote meanwhile.
TEST_F(HistoryBackfillNodes, TheMembersCatchUpConcludesTheSyncStateOfAGroupEnteredAgain) {
  struct Case {
    const char* name;
    int written_meanwhile;
  };
  const Case cases[] = {{"nothing missed", 0}, {"A wrote meanwhile", 20}};
  link(c, a);
  auto& sync = c.node.swarm->behaviour().history_sync();
  auto& store = *c.node.participant.store;
  int written = 0;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    for (int i = 0; i < t.written_meanwhile; ++i, ++written) {
      ASSERT_TRUE(core::insert_message(*a.node.participant.store, row("g1", "luego" + std::to_string(written), a.node, 100 + written)));
    }
    const auto newest = core::get_latest_message_timestamp(store, "g1");
    ASSERT_TRUE(newest);
    c.tracker.begin_sync("g1", core::group_message_count(store, "g1"), false, clock->now());
    c.exchange->request_history({command::HistoryToSaver{}, "g1", *a.node.id, static_cast<std::uint64_t>(*newest)}, sync);
    ASSERT_TRUE(drive([&] { return !c.exchange->awaiting_answers(); }));
    ASSERT_EQ(message_ids(store, "g1"), message_ids(*a.node.participant.store, "g1"));
    const auto status = c.tracker.status("g1", clock->now());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, core::GroupSyncCode::Synced);
    EXPECT_EQ(status->messages, message_ids(store, "g1").size());
    EXPECT_EQ(status->sources_asked, 1u);
    EXPECT_EQ(status->sources_answered, 1u);
  }
}

TEST_F(HistoryBackfillNodes, AMembersCatchUpThatFailsLeavesNoRequestOpenInTheSyncState) {
  link(c, a);
  c.tracker.begin_sync("g1", 3, false, clock->now());
  c.exchange->request_history({command::HistoryToSaver{}, "g1", *a.node.id, 0}, c.node.swarm->behaviour().history_sync());
  ASSERT_EQ(c.exchange->pending().entries().size(), 1u);
  const auto id = c.exchange->pending().entries().begin()->first;
  using Failure = p2p::request_response::OutboundFailure;
  core::HistorySyncEvent timed_out{core::HistorySyncEvent::OutboundFailure{
      *a.node.id, p2p::request_response::OutboundRequestId{id}, Failure{Failure::Kind::Timeout, std::nullopt}}};
  c.exchange->handle_event(timed_out);
  // With nothing in flight and nobody heard, the quiet period runs out: a request still counted
  // open would keep the group "syncing" for good.
  const auto later = clock->now() + core::GroupSyncTracker::kQuietPeriod;
  const auto status = c.tracker.status("g1", later);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->sources_asked, 1u);
  EXPECT_EQ(status->sources_answered, 0u);
  EXPECT_EQ(status->code, core::GroupSyncCode::Unreachable);
}

// C opens g1 while A, another device of the same account, holds what C lacks: rows newer than
// C's newest (which the page-by-page delta brings) and older ones (which only the comparison
// finds and fetches by id).
class SiblingComparison : public HistoryBackfillNodes {
 protected:
  void SetUp() override {
    HistoryBackfillNodes::SetUp();
    write_everywhere({&a, &c}, "ambos", 500, 501);
    write_everywhere({&a}, "viejo", 100, 150);
    write_everywhere({&a}, "reciente", 600, 630);
    a.own_devices = {*c.node.id};
    c.own_devices = {*a.node.id};
    link(c, a);
    c.siblings->identified(*a.node.id, true, true, core::LinkKind::Direct);
  }

  bool open_group() {
    const auto newest = core::get_latest_message_timestamp(*c.node.participant.store, "g1");
    EXPECT_EQ(newest, kEpoch + 500);
    return c.exchange->start_backfill("g1", core::backfill_reason::EnterGroup{0, 0, newest.value_or(0)});
  }

  std::size_t events_of(const HistoryNode& n, const p2p::PeerId& peer, core::SourceEvent::Kind kind) const {
    return std::count(n.source_events.begin(), n.source_events.end(), std::pair{peer, kind});
  }
};

TEST_F(SiblingComparison, OpeningAGroupEndsWithExactlyTheSiblingsMessages) {
  ASSERT_TRUE(open_group());
  ASSERT_TRUE(drive([&] { return c.exchange->finished("g1").has_value(); }));
  EXPECT_EQ(message_ids(*c.node.participant.store, "g1"), message_ids(*a.node.participant.store, "g1"));
  EXPECT_FALSE(c.registry->is_running("g1"));
  EXPECT_TRUE(c.siblings->speaks_recon(*a.node.id)) << "a sibling that reconciled keeps counting as one";
  // The group's sync state heard of the sibling's pages and of its rounds and fetches.
  EXPECT_GE(events_of(c, *a.node.id, core::SourceEvent::Kind::Asked), 3u);
  EXPECT_GE(events_of(c, *a.node.id, core::SourceEvent::Kind::Answered), 3u);
  EXPECT_EQ(events_of(c, *a.node.id, core::SourceEvent::Kind::Failed), 0u);
}

TEST_F(SiblingComparison, ASiblingThatGoesSilentMidComparisonLeavesTheRunToTheNerves) {
  // B, an archive node, holds all A holds and one row more.
  write_everywhere({&b}, "ambos", 500, 501);
  write_everywhere({&b}, "viejo", 100, 150);
  write_everywhere({&b}, "reciente", 600, 630);
  write_everywhere({&b}, "del-nerve", 700, 701);
  c.nerves = {*b.node.id};
  c.sources = {*b.node.id};
  link(c, b);
  a.recon_answers_left = 1;
  ASSERT_TRUE(open_group());
  ASSERT_TRUE(drive([&] {
    const auto ids = message_ids(*c.node.participant.store, "g1");
    const bool from_nerve = std::find(ids.begin(), ids.end(), "g1/del-nerve700") != ids.end();
    return c.exchange->finished("g1").has_value() && from_nerve && !c.exchange->awaiting_answers();
  }));
  EXPECT_GE(events_of(c, *a.node.id, core::SourceEvent::Kind::Failed), 1u) << "the unanswered request";
  EXPECT_FALSE(c.registry->is_running("g1"));
}

}  // namespace
}  // namespace corvetail::app::swarm_task
