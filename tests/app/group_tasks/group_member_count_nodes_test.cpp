// Member counts over real nodes on loopback. A peer repeating SUBSCRIBE: the hostile node
// subscribes to a group's topic and unsubscribes again until the member node, which holds the
// group with 10,000 members recorded, has taken its SUBSCRIBE 10,000 times. The member's network
// task tells the member count as start-up wires it, through `SubscribedMemberJobs` onto the
// blocking pool: the count hears of the pair once, one job takes it, never more than one runs,
// and the hostile peer, which proves nothing, is no member. While the flood lasts, a store read
// is handed to the same pool every 500 SUBSCRIBEs; how long each waited is printed. And the one
// who joins last: a member it heard subscribing before it held the group, and who has left the
// topic since (for another group), is among the members its lookup finds. And the one who leaves
// the group: the member on its topic stops counting her once she says so.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "app/group_tasks/group_member_count.hpp"
#include "app/group_tasks/group_member_count_subscriptions.hpp"
#include "core/identity/topics.hpp"
#include "core/messaging/member_leave.hpp"
#include "core/store/group_members.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "p2p/core/counting_waker.hpp"
#include "p2p/core/oneshot.hpp"
#include "tests/app/loopback_node_loop.hpp"
#include "tests/app/swarm_task/loopback_node.hpp"

namespace corvetail::app {
namespace {

using namespace std::chrono_literals;
using corvetail::testing::LoopbackDialsAllowed;
using corvetail::testing::run_until;
using swarm_task::testing::Node;
using Clock = std::chrono::steady_clock;

constexpr const char* kGroup = "0123456789abcdef0123456789abcdef";
constexpr int kRepeats = 10000;

/// Counts the log lines that hold `mark`, at debug level, while it is the default logger: the
/// gossipsub's lines for each subscriber it adds to a topic or removes from one.
class LineCount final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit LineCount(std::string mark) : mark_(std::move(mark)) {}
  int count() const { return count_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.payload.data(), msg.payload.size()).find(mark_) != std::string_view::npos) ++count_;
  }
  void flush_() override {}

 private:
  const std::string mark_;
  std::atomic<int> count_{0};
};

/// Makes a `LineCount` the default logger while it lives.
class CountedLines {
 public:
  explicit CountedLines(std::string mark)
      : count_(std::make_shared<LineCount>(std::move(mark))),
        logger_(std::make_shared<spdlog::logger>("line-count", count_)),
        previous_(spdlog::default_logger()) {
    logger_->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger_);
  }
  ~CountedLines() { spdlog::set_default_logger(previous_); }
  CountedLines(const CountedLines&) = delete;
  CountedLines& operator=(const CountedLines&) = delete;
  int count() const { return count_->count(); }

 private:
  std::shared_ptr<LineCount> count_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> previous_;
};

/// The blocking pool as the node has it, watched: how many jobs were handed to it for the
/// member count, and the most that ran at once.
struct WatchedPool {
  BlockingSpawn spawn() {
    return [this](std::function<void()> job) {
      ++spawned;
      spawn_blocking([this, job = std::move(job)] {
        const int now = ++running;
        int most = most_running.load();
        while (now > most && !most_running.compare_exchange_weak(most, now)) {
        }
        job();
        --running;
      });
    };
  }
  std::atomic<int> spawned{0}, running{0}, most_running{0};
};

/// Answer times of store reads handed to the blocking pool, in milliseconds.
struct AnswerTimes {
  void probe(core::SqliteStorePtr store) {
    ++asked;
    spawn_blocking([this, store, asked_at = Clock::now()] {
      (void)core::load_groups(*store);
      const auto waited = std::chrono::duration<double, std::milli>(Clock::now() - asked_at).count();
      std::lock_guard lock(mutex);
      millis.push_back(waited);
    });
  }
  std::size_t answered() {
    std::lock_guard lock(mutex);
    return millis.size();
  }
  std::mutex mutex;
  std::vector<double> millis;
  std::size_t asked = 0;
};

TEST(SubscribeFlood, APeerRepeatingSubscribeStartsOneJobThatTakesItOnce) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  MemberCountCache cache;
  auto registry = std::make_shared<swarm_task::SharedDeviceRegistry>();
  WatchedPool pool;
  std::atomic<int> taken{0}, told{0};

  Node member(io, timers, {});
  core::Group group;
  group.id = kGroup;
  ASSERT_TRUE(core::upsert_group(*member.store, group));
  // A group with as many members recorded as it keeps: each take reads them all.
  std::vector<core::MemberSighting> crowd;
  for (std::int64_t i = 0; i < core::kGroupMembersKept; ++i) crowd.push_back({p2p::PeerId::random().to_base58()});
  ASSERT_TRUE(core::record_group_members(*member.store, kGroup, crowd, core::store_now_seconds()));
  auto subscriptions = SubscribedMemberJobs::create(
      pool.spawn(), [&](const std::string& group_id, const p2p::PeerId& peer) {
        ++taken;
        const MemberCountSources sources{cache, *member.store, device_net::people_finder(registry), member.peer,
                                         std::nullopt};
        (void)take_subscribed_member(sources, group_id, peer, timers->now());
      });
  member.context->member_subscribed = [&](const std::string& group_id, const p2p::PeerId& peer) {
    ++told;
    subscriptions->offer(group_id, peer);
  };
  ASSERT_TRUE(run_until(io, [&] { return member.tcp_address().has_value(); }));
  Node hostile(io, timers, {*member.tcp_address() + "/p2p/" + member.peer.to_base58()});
  const std::string topic = core::group_topic(kGroup);
  member.send(SwarmCommand{command::Subscribe{std::nullopt, topic}});

  auto count = std::make_optional<CountedLines>("Adding gossip peer to topic peer=" + hostile.peer.to_base58());
  // The hostile node keeps a subscription or its withdrawal queued; each SUBSCRIBE the member
  // takes in is one more repeat of the same pair.
  AnswerTimes answers;
  const auto flood_began = Clock::now();
  bool subscribed = false;
  while (count->count() < kRepeats && Clock::now() < flood_began + 240s) {
    SwarmCommand next = subscribed ? SwarmCommand{command::Unsubscribe{topic}}
                                   : SwarmCommand{command::Subscribe{std::nullopt, topic}};
    if (hostile.commands->try_send(std::move(next))) subscribed = !subscribed;
    const int before = count->count();
    io.run_one_for(5ms);
    if (count->count() / 500 != before / 500) answers.probe(member.store);
  }
  const int heard = count->count();
  count.reset();
  ASSERT_GE(heard, kRepeats) << "the member took only " << heard << " SUBSCRIBEs";
  EXPECT_EQ(told, 1) << "the member count heard of the repeated pair";
  EXPECT_EQ(pool.spawned, 1) << "jobs handed to the pool for it";
  ASSERT_TRUE(run_until(io, [&] { return pool.running == 0 && taken > 0 && answers.answered() == answers.asked; }));
  EXPECT_LE(pool.most_running, 1);
  EXPECT_EQ(taken, 1) << "the pair taken to the store";
  const auto members = core::group_members(*member.store, kGroup).value();
  EXPECT_EQ(std::count(members.begin(), members.end(), hostile.peer.to_base58()), 0) << "kept apart: it proves nothing";
  EXPECT_EQ(members.size(), static_cast<std::size_t>(core::kGroupMembersKept));

  std::sort(answers.millis.begin(), answers.millis.end());
  ASSERT_FALSE(answers.millis.empty());
  std::printf("[figure] %d SUBSCRIBEs in %.1f s; %zu store reads on the blocking pool meanwhile: median %.2f ms, "
              "slowest %.2f ms\n",
              heard, std::chrono::duration<double>(Clock::now() - flood_began).count(), answers.millis.size(),
              answers.millis[answers.millis.size() / 2], answers.millis.back());

  member.task->stop();
  hostile.task->stop();
  io.run_for(10ms);
}

TEST(LastJoiner, FindsTheMembersItHeardOnTheTopicAfterTheyLeftIt) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  Node newcomer(io, timers, {});
  ASSERT_TRUE(run_until(io, [&] { return newcomer.tcp_address().has_value(); }));
  Node member(io, timers, {*newcomer.tcp_address() + "/p2p/" + newcomer.peer.to_base58()});
  const std::string topic = core::group_topic(kGroup);

  // The member is in the group while the newcomer, not yet, hears it; then it goes on elsewhere.
  ASSERT_TRUE(run_until(
      io, [&] { return !newcomer.context->group_subscribers->heard_on(kGroup).empty(); },
      [&] { member.send(SwarmCommand{command::Subscribe{std::nullopt, topic}}); }));
  {
    CountedLines left("Removing gossip peer from topic peer=" + member.peer.to_base58());
    member.send(SwarmCommand{command::Unsubscribe{topic}});
    ASSERT_TRUE(run_until(io, [&] { return left.count() > 0; })) << "the newcomer never heard the member leave";
  }

  auto [reply, answer] = p2p::oneshot<std::set<p2p::PeerId>>();
  newcomer.send(SwarmCommand{command::FindGroupMembers{kGroup, std::move(reply)}});
  p2p::CountingWaker waker;
  auto cx = waker.context();
  std::optional<std::set<p2p::PeerId>> found;
  ASSERT_TRUE(run_until(
      io,
      [&] {
        auto polled = answer.poll(cx);
        if (polled.is_ready()) found = polled.take().value_or(std::set<p2p::PeerId>{});
        return found.has_value();
      },
      [&] { timers->advance(1s); }));
  EXPECT_TRUE(found->contains(member.peer)) << "the member who left the topic";

  member.task->stop();
  newcomer.task->stop();
  io.run_for(10ms);
}

// The one who leaves says so on the topic before it leaves it, as leaving the group does: the
// member who heard her subscribe, and counted her (she wrote there, in a group without a key),
// stops counting her and no longer has her among the peers heard on the topic, which its lookups
// count.
TEST(MemberLeave, TheNodeOnTheTopicStopsCountingTheOneWhoSaysSheLeft) {
  LoopbackDialsAllowed loopback_dials;
  asio::io_context io;
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  MemberCountCache cache;
  auto registry = std::make_shared<swarm_task::SharedDeviceRegistry>();
  Node member(io, timers, {});
  core::Group group;
  group.id = kGroup;
  ASSERT_TRUE(core::upsert_group(*member.store, group));
  using TakeMember = bool (*)(const MemberCountSources&, const std::string&, const p2p::PeerId&, p2p::Instant);
  const auto jobs = [&](TakeMember take) {
    return SubscribedMemberJobs::create(spawn_blocking, [&, take](const std::string& group_id, const p2p::PeerId& peer) {
      const MemberCountSources sources{cache, *member.store, device_net::people_finder(registry), member.peer,
                                       std::nullopt};
      (void)take(sources, group_id, peer, timers->now());
    });
  };
  auto joins = jobs(&take_subscribed_member);
  auto leaves = jobs(&take_member_leave);
  member.context->member_subscribed = [&](const std::string& id, const p2p::PeerId& peer) { joins->offer(id, peer); };
  member.context->member_left = [&](const std::string& id, const p2p::PeerId& peer) { leaves->offer(id, peer); };
  ASSERT_TRUE(run_until(io, [&] { return member.tcp_address().has_value(); }));
  Node leaver(io, timers, {*member.tcp_address() + "/p2p/" + member.peer.to_base58()});
  core::ChatMessage row;
  row.group_id = kGroup;
  row.id = "de-ella";
  row.sender_peer_id = leaver.peer.to_bytes();
  row.timestamp = core::store_now_seconds() - 60;
  row.seal = Bytes(103, 1);
  row.text = "hola";
  ASSERT_TRUE(core::insert_message(*member.store, row));
  const std::string topic = core::group_topic(kGroup);
  member.send(SwarmCommand{command::Subscribe{std::nullopt, topic}});
  leaver.send(SwarmCommand{command::Subscribe{std::nullopt, topic}});
  const auto counts_her = [&] {
    const auto members = core::group_members(*member.store, kGroup).value();
    return std::find(members.begin(), members.end(), leaver.peer.to_base58()) != members.end();
  };
  ASSERT_TRUE(run_until(io, counts_her, [&] { timers->advance(1s); })) << "the member never counted her";

  // Until the member is in her view of the topic her word reaches nobody: she says it again.
  ASSERT_TRUE(run_until(
      io, [&] { return !counts_her() && cache.fresh(kGroup, timers->now()) == 1u; },
      [&] {
        leaver.send(SwarmCommand{command::Publish{
            topic, core::member_left_envelope(leaver.peer.to_bytes(), core::store_now_seconds(), {})}});
        timers->advance(1s);
      }))
      << "the member still counts her, or keeps a count of more than itself";
  leaver.send(SwarmCommand{command::Unsubscribe{topic}});
  const auto heard = member.context->group_subscribers->heard_on(kGroup);
  EXPECT_EQ(std::find(heard.begin(), heard.end(), leaver.peer), heard.end());

  member.task->stop();
  leaver.task->stop();
  io.run_for(10ms);
}

}  // namespace
}  // namespace corvetail::app
