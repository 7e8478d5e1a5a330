/*
 * Builds, from the task's context, the setups of the two halves of history syncing: the exchange
 * that serves and asks for pages, and the saver that stores them. Both get the same store and
 * blocking pool and their own member book made from the same context. Most of the work is wrapping
 * context members in callbacks that hold copies, since the callbacks outlive the calls that build
 * them. Optional parts of the context are wired in only when present. The timers are moved into
 * the setup early, so later steps read them from there and not from the parameter.
 */
#include "app/swarm_task/history/history_setup.hpp"

#include <spdlog/spdlog.h>

#include "app/device_net/distinct_members.hpp"
#include "app/swarm_task/members/member_history.hpp"
#include "app/swarm_task/messages/group_deletion_intake.hpp"
#include "app/swarm_task/signals/deletion_tasks.hpp"
#include "app/swarm_task/signals/signal_members_book.hpp"
#include "app/swarm_task/signals/unvouched_withdrawals.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::swarm_task {
namespace {

// A page the full-pass steps want: after its pause, a request whose page goes to the saver.
FullPassHost::RequestPage page_requests(std::optional<SwarmCommandSender> commands,
                                        std::shared_ptr<p2p::TimerSource> timers,
                                        std::function<void(p2p::BoxFuture<void>)> spawn_task) {
  // Without a command sender the request is dropped silently. Otherwise each call spawns a small
  // future of its own, so the full-pass step that asks does not wait out the delay.
  return [commands = std::move(commands), timers = std::move(timers), spawn_task = std::move(spawn_task)](
             const p2p::PeerId& peer, const std::string& group_id, p2p::Duration delay, const core::PageStart& start) {
    if (!commands) return;
    auto sender = std::make_shared<SwarmCommandSender>(*commands);
    // The position is raised to zero before it becomes unsigned: -1 would otherwise turn into an
    // enormous timestamp. The HistoryToSaver route leaves no one waiting for the page. Sender and
    // command are shared because the closure has to be copyable.
    auto asked = std::make_shared<SwarmCommand>(
        SwarmCommand{command::RequestHistory{command::HistoryToSaver{}, group_id, peer,
                                             static_cast<std::uint64_t>(std::max<std::int64_t>(start.after, 0)),
                                             start.row}});
    std::shared_ptr<p2p::Sleep> pause;
    // A zero or negative delay leaves the pause null, and the request goes out on the future's
    // first poll.
    if (delay > p2p::Duration::zero()) pause = timers->sleep(delay);
    spawn_task(p2p::make_future<void>([sender, asked, pause](p2p::Context& cx) -> p2p::Poll<void> {
      if (pause && pause->poll(cx).is_pending()) return p2p::pending;
      // Copied before the send, which moves the command away; the warning below still needs the
      // group's name.
      const auto group = std::get<command::RequestHistory>(asked->value).group_id;
      // A full or closed command queue costs this request: the future ends either way and does not
      // try again.
      if (!sender->try_send(std::move(*asked))) {
        spdlog::warn("[SYNC] la petición de una página de {} no entró en la cola de comandos", first_chars(group));
      }
      return p2p::ready;
    }));
  };
}

}  // namespace

std::unique_ptr<HistoryExchange> node_history_exchange(const SwarmTaskContext& context, const p2p::PeerId& own_peer,
                                                       std::shared_ptr<p2p::TimerSource> timers,
                                                       std::function<bool(const p2p::PeerId&)> is_connected,
                                                       std::shared_ptr<core::HistoryHost> host,
                                                       std::function<bool(const p2p::PeerId&)> is_nerve,
                                                       ComparisonPorts ports, std::function<void()> wake) {
  auto account = p2p::PeerId::from_bytes(context.own_peer_id);
  // If the context's bytes do not parse as a peer id, the node's own peer id stands in for the
  // account.
  const p2p::PeerId own_account = account ? *account : own_peer;
  auto is_device = context.is_sibling_device;
  HistoryExchangeSetup setup;
  setup.serving.store = context.store;
  setup.serving.timers = std::move(timers);
  setup.serving.permit = core::PreparationPermit::create(context.spawn);
  setup.serving.identity = context.account_key;
  setup.serving.members = node_member_book(context);
  // The device check is the registry's word, so it proves the audience; the sibling class
  // follows it until the node keeps a sibling map of its own.
  setup.facts = core::RequesterFacts{
      .is_sibling = is_device,
      .is_nerve = std::move(is_nerve),
      .is_bootstrap = [](const p2p::PeerId&) { return false; },
      .account_of = [is_device, own_account](const p2p::PeerId& peer, std::uint64_t) {
        // A sibling device is counted under the account, so requests from several of the account's
        // devices share one identity; any other peer stands for itself.
        return is_device(peer) ? own_account : peer;
      },
      .own_account = own_account,
      .own_peer = own_peer,
      .is_member = {},
      .proves_member = {}};
  // Set before the membership check below, which takes its own copy of it at that point.
  setup.facts.person_of = account_of_device(context.device_registry, context.now_seconds);
  // A peer asking about a group it is a member of has places of its own: its rows prove it one,
  // or it proves it holds the key. Both are answered from memory, before admission.
  if (context.group_people) {
    setup.facts.is_member =
        [member = member_or_its_account(context.group_people, setup.facts.person_of), timers = setup.serving.timers](
            const p2p::PeerId& peer, std::string_view group_id) {
          return member(std::string(group_id), peer, timers->now());
        };
    // A proof is checked against the group and the peer that sent it. Only one that holds is
    // passed on to `member_proved`, so a wrong proof changes nothing through that call.
    setup.facts.proves_member = [people = context.group_people, timers = setup.serving.timers,
                                  proved = context.member_proved](const p2p::PeerId& peer, std::string_view group_id,
                                                                  ByteView proof) {
      // The id arrives as a view, while the calls below take a string.
      const std::string id(group_id);
      if (!people->proves(id, peer, proof, timers->now())) return false;
      proved(id, peer);
      return true;
    };
    setup.member_proof = [people = context.group_people, timers = setup.serving.timers](const std::string& group_id) {
      return people->own_proof(group_id, timers->now());
    };
  }
  setup.registry = context.backfills;
  setup.run_ends = context.run_ends;
  // A clock reading before zero becomes 0 instead of wrapping to a huge unsigned time.
  setup.now_unix = [now = context.now_seconds] { return static_cast<std::uint64_t>(std::max<std::int64_t>(now(), 0)); };
  setup.is_connected = std::move(is_connected);
  setup.host = std::move(host);
  setup.comparisons = std::move(ports);
  // Comes after the ports are moved in, because that assignment replaces the whole object and
  // would overwrite a pool set earlier.
  setup.comparisons.spawn_blocking = context.spawn;
  setup.wake = std::move(wake);
  return std::make_unique<HistoryExchange>(std::move(setup));
}

HistorySaverSetup node_history_saver(const SwarmTaskContext& context, std::shared_ptr<p2p::TimerSource> timers,
                                     std::function<void(SavedPage)> deliver,
                                     std::function<void(p2p::BoxFuture<void>)> spawn_task,
                                     std::function<bool(const p2p::PeerId&)> is_nerve) {
  HistorySaverSetup setup;
  setup.store = context.store;
  setup.timers = std::move(timers);
  setup.spawn_blocking = context.spawn;
  // The signature checks spread over the same pool that runs the save itself, so a job on the pool
  // hands further jobs to it.
  setup.check_pool = context.spawn;
  setup.is_own_account = context.is_sibling_device;
  // The public key is derived here from the secret, so the two always belong together.
  setup.keys = core::PageSaveKeys{context.own_peer_id, context.key_wrap_secret,
                                  core::x25519_public_of(context.key_wrap_secret)};
  setup.events = context.events;
  setup.members = node_member_book(context);
  setup.ties = device_net::peer_ties(context.device_registry);
  setup.withdraw_media = [store = context.store, folder = context.data_folder](const core::AppliedDeletion& deletion) {
    remove_withdrawn_media(*store, folder, deletion.signal, deletion.pieces);
  };
  // Assigned only when the context has one: an empty function would replace the setup's do-nothing
  // default and throw when called.
  if (context.members_learned) setup.people_changed = context.members_learned;
  if (context.group_people) {
    // Each writer may be one the member count keeps apart until its rows prove it a member.
    setup.rows_stored = [people = context.group_people, wrote = context.member_wrote](
                            const std::string& group_id, const std::vector<p2p::PeerId>& writers) {
      // The people's record hears of the rows first, and the per-writer notice follows, so whoever
      // receives it finds the record already told.
      people->rows_stored(group_id, writers, people->now());
      if (!wrote) return;
      for (const auto& writer : writers) wrote(group_id, writer);
    };
  }
  if (context.leaves_learned) setup.members_left = context.leaves_learned;
  // The closure keeps a copy of the whole context, since the reference passed in may be gone when
  // a deletion arrives.
  setup.group_deleted = [context = std::make_shared<const SwarmTaskContext>(context)](
                            const core::DeleteGroupSignal& deletion) { delete_group_here(*context, deletion); };
  // Judged at once when the responder proved itself meanwhile; kept a while otherwise.
  setup.unvouched = [table = context.unvouched_withdrawals, store = context.store, folder = context.data_folder,
                     events = context.events, book = setup.members, now_seconds = context.now_seconds](
                        const std::string& group_id, const p2p::PeerId& source,
                        std::vector<core::DeleteMediaSignal> signals) {
    // Read once, so that keeping the withdrawals and judging them use the same moment.
    const auto now = now_seconds();
    // Handed to the table as a question instead of an answer, so the table can ask it at its own
    // moment. Without a member book the answer is no.
    auto counted = [&] { return book && book(group_id, source.to_bytes()); };
    auto judged_now = table->keep(group_id, source, std::move(signals), now, counted);
    // What the table gives back is judged right away; an empty result leaves nothing to do in this
    // call.
    if (!judged_now.empty()) {
      judge_vouched_withdrawals(*store, folder, *events, book, group_id, source, std::move(judged_now), now);
    }
  };
  setup.deliver = std::move(deliver);
  FullPassHost host;
  host.store = context.store;
  host.timers = setup.timers;
  host.wake_horizon = context.wake_horizon;
  host.is_nerve = std::move(is_nerve);
  host.in_backfill_registry = [registry = context.backfills](const std::string& group) {
    return registry->is_running(group);
  };
  host.request_page = page_requests(context.commands, setup.timers, std::move(spawn_task));
  // Attached once the host is complete and the setup has its timers. This function keeps no
  // pointer to the book, so its life depends on what `attach` stores.
  std::make_shared<FullPassBook>(std::move(host))->attach(setup);
  // The member paging a group's catch-up hands it on once its pages end, fail or go quiet.
  if (context.catch_up_relay && context.commands) {
    // Handing a group on takes both the relay and a command sender; lacking either, the do-nothing
    // defaults stay.
    setup.paging_moved = [relay = context.catch_up_relay, commands = *context.commands,
                          timers = setup.timers](const PagingMove& move) {
      const auto now = timers->now();
      using Step = CatchUpRelay::Step;
      // The order of the tests matters, as `going_on` wins over the rest. A stored page with no
      // next one is Ended, as is a page that came but could not be saved. A failed request to be
      // asked again is Refused, and any other failure is NotHad.
      const auto step = move.going_on  ? Step::GoesOn
                        : move.answered ? Step::Ended
                        : move.refused  ? Step::Refused
                                        : Step::NotHad;
      ask_catch_up_turns(*relay, commands, relay->moved(move.group_id, move.peer, step, move.at, now), now);
    };
    // Covers a peer that went quiet, for which no move arrives: the relay is asked which turns are
    // overdue, and those are asked for in the same way as after a move.
    setup.paging_tick = [relay = context.catch_up_relay, commands = *context.commands, timers = setup.timers] {
      const auto now = timers->now();
      ask_catch_up_turns(*relay, commands, relay->overdue(now), now);
    };
    setup.paging_due = [relay = context.catch_up_relay](const p2p::Context& cx) { return relay->next_due(cx); };
  }
  return setup;
}

}  // namespace corvetail::app::swarm_task
