/*
 * Drives the background work of the private chat as coroutines that share one service and one stop
 * signal. The periodic loops have the same shape: a first wait, then a supervised pass and a pause
 * in turn, with a false or Stopped result ending the loop. Passes of one loop never overlap,
 * because the pause starts only after the pass was awaited. The contacts and inbox loops can be
 * woken out of their pause, and the network watcher uses that to have the inbox polled early.
 */
#include "app/pchat/runtime/pchat_loops.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/links/contact_slot_step.hpp"
#include "app/pchat/requests/outbox_sender.hpp"
#include "app/pchat/requests/inbox_poll.hpp"
#include "app/pchat/runtime/delivery_steps.hpp"
#include "app/pchat/runtime/maintenance_pass.hpp"
#include "app/runtime/loop_pauses.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

// An upper limit, not a fixed delay: the wait ends as soon as a relay URL is known.
constexpr p2p::Duration kCandidateWait = 20s;
// The first waits differ so that the loops do not all begin at once; the pauses are counted from
// the end of a pass.
constexpr p2p::Duration kContactsFirstWait = 60s;
constexpr p2p::Duration kContactsPause = 600s;
constexpr p2p::Duration kOutboxFirstWait = 10s;
constexpr p2p::Duration kOutboxPause = 60s;
constexpr p2p::Duration kDeliveryFirstWait = 300s;
constexpr p2p::Duration kDeliveryPause = 1'800s;
constexpr p2p::Duration kInboxPollFirstWait = 3s;
constexpr p2p::Duration kInboxPollPause = 45s;
constexpr p2p::Duration kCleanupFirstWait = 300s;
constexpr p2p::Duration kCleanupPause = 3'600s;

/// True once the network moved past `seen`, false when the signal fired (looked at first).
p2p::BoxFuture<bool> network_change_or_stop(PchatEnv& env, std::uint64_t seen, std::shared_ptr<StopSignal> stop) {
  // Waits on two futures at once; the closure owns both, so they live as long as the returned
  // future.
  return p2p::make_future<bool>(
      [stopped = stop->wait(), changed = env.host_wait_network_change(seen)](p2p::Context& cx) -> p2p::Poll<bool> {
        // With both ready in the same poll the stop wins, and the watcher ends instead of starting
        // another round.
        if (stopped->poll(cx).is_ready()) return false;
        if (changed->poll(cx).is_ready()) return true;
        // Given only after both futures were polled with this context, so either of them can wake
        // the wait.
        return p2p::pending;
      });
}

/// The step's summary is for tests and callers that run it by hand; the loop only runs it.
p2p::Task<void> contacts_step(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  // The stop signal goes into the step as well as to the supervisor around it.
  auto stepping = refresh_contact_slots(std::move(service), std::move(stop));
  (void)co_await std::move(stepping);
}

/// One poll pass; its report is the pass's own business.
p2p::Task<void> inbox_poll_step(std::shared_ptr<PchatService> service, ViaProofCheck via_proof) {
  auto polling = poll_inbox(std::move(service), std::move(via_proof));
  (void)co_await std::move(polling);
}

/// The pass's report is for tests; the loop only runs it.
p2p::Task<void> cleanup_step(std::shared_ptr<PchatService> service) {
  auto cleaning = run_pchat_maintenance(std::move(service));
  (void)co_await std::move(cleaning);
}

}  // namespace

// Looks at once, then after each one-second wait. With a URL appearing after 3.5 s it returns at
// the look near 4 s.
p2p::Task<bool> wait_for_node_candidates(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  const auto timers = service->transport().timers;
  const auto start = timers->now();
  for (;;) {
    // Running out of time is not a failure: the result is still true and the start-up work goes
    // ahead without a known node. The signal is read here too, since this exit can be reached
    // without any wait having reported it.
    if (timers->now() - start >= kCandidateWait || !service->env().host_relay_urls().empty()) co_return !stop->fired();
    auto waiting = wait_or_stop(timers, 1s, stop);
    if (!co_await std::move(waiting)) co_return false;
  }
}

// Runs once and in a fixed order: wait for a node, publish the mailbox, then refresh the contacts.
// A stop at either of the first two steps skips what follows.
p2p::Task<void> run_startup_mailbox(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  auto waiting = wait_for_node_candidates(service, stop);
  if (!co_await std::move(waiting)) co_return;
  auto pass = run_supervised_pass("arranque (buzón)", p2p::boxed(publish_mailbox_at_start(service)), stop);
  if (!co_await std::move(pass)) co_return;
  auto contacts = run_contacts_pass(service, stop);
  (void)co_await std::move(contacts);
}

// Shared by the start-up task and the contacts loop, so both run the step under the same name and
// supervision.
p2p::Task<bool> run_contacts_pass(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  auto pass = run_supervised_pass("contactos", p2p::boxed(contacts_step(service, stop)), stop);
  co_return co_await std::move(pass);
}

p2p::Task<void> run_contacts_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  const auto timers = service->transport().timers;
  // Only this first wait goes through loop_pause, the named hook by which a test can shorten it.
  auto first = wait_or_stop(timers, loop_pause("pchat.contacts_first", kContactsFirstWait), stop);
  if (!co_await std::move(first)) co_return;
  for (;;) {
    auto pass = run_contacts_pass(service, stop);
    if (!co_await std::move(pass)) co_return;
    spdlog::debug("[PCHAT] pasada de contactos hecha: la siguiente en {} s, o antes si algo la despierta",
                  std::chrono::duration_cast<std::chrono::seconds>(kContactsPause).count());
    auto pause = pause_or_wake(timers, kContactsPause, stop, service->contacts_wake());
    // A wake and an elapsed pause are treated alike: both lead to the next pass.
    if (co_await std::move(pause) == PauseEnd::Stopped) co_return;
  }
}

// This loop has no wake, so a row queued just after a pass can wait the full 60 s for the next
// one.
p2p::Task<void> run_outbox_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  const auto timers = service->transport().timers;
  auto first = wait_or_stop(timers, kOutboxFirstWait, stop);
  if (!co_await std::move(first)) co_return;
  for (;;) {
    auto pass = run_supervised_pass("cola de salida", p2p::boxed(outbox_loop_step(service)), stop);
    if (!co_await std::move(pass)) co_return;
    auto pause = wait_or_stop(timers, kOutboxPause, stop);
    if (!co_await std::move(pause)) co_return;
  }
}

p2p::Task<void> run_inbox_poll_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop,
                                    ViaProofCheck via_proof) {
  const auto timers = service->transport().timers;
  auto first = wait_or_stop(timers, kInboxPollFirstWait, stop);
  if (!co_await std::move(first)) co_return;
  for (;;) {
    // via_proof is copied for every pass because inbox_poll_step moves its own copy onward; moving
    // it here would leave later passes with a moved-from check.
    auto pass = run_supervised_pass("sondeo de la bandeja", p2p::boxed(inbox_poll_step(service, via_proof)), stop);
    if (!co_await std::move(pass)) co_return;
    // The wake cuts the 45 s short, which is how watch_network_changes gets a poll soon after a
    // change.
    auto pause = pause_or_wake(timers, kInboxPollPause, stop, service->inbox_poll_wake());
    if (co_await std::move(pause) == PauseEnd::Stopped) co_return;
  }
}

p2p::Task<void> run_delivery_record_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  const auto timers = service->transport().timers;
  auto first = wait_or_stop(timers, kDeliveryFirstWait, stop);
  if (!co_await std::move(first)) co_return;
  for (;;) {
    // The task is built anew each round, since a boxed one is consumed by its pass.
    auto pass = run_supervised_pass("registro de entrega", p2p::boxed(refresh_delivery_record(service)), stop);
    if (!co_await std::move(pass)) co_return;
    auto pause = wait_or_stop(timers, kDeliveryPause, stop);
    if (!co_await std::move(pause)) co_return;
  }
}

// The period stretches with the work: a pass that starts at 300 s and takes 200 s is followed by
// the next at about 4,100 s.
p2p::Task<void> run_cleanup_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  const auto timers = service->transport().timers;
  auto first = wait_or_stop(timers, kCleanupFirstWait, stop);
  if (!co_await std::move(first)) co_return;
  for (;;) {
    auto pass = run_supervised_pass("limpieza", p2p::boxed(cleanup_step(service)), stop);
    if (!co_await std::move(pass)) co_return;
    auto pause = wait_or_stop(timers, kCleanupPause, stop);
    if (!co_await std::move(pause)) co_return;
  }
}

p2p::Task<void> watch_network_changes(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop) {
  // The starting point is the current number, so changes from before the watcher began are not
  // reported.
  auto seen = service->env().host_network_seq();
  for (;;) {
    auto waiting = network_change_or_stop(service->env(), seen, stop);
    if (!co_await std::move(waiting)) co_return;
    // Read before the work below, so a change during that work is still ahead of `seen` and brings
    // another round. Changes up to this read are handled together: going from 4 to 6 gives one
    // round.
    seen = service->env().host_network_seq();
    (void)service->forget_down_nodes();
    // A new network may reach nodes the last polls could not: ask at once.
    ++service->poll_requests();
    // Notified last, once the down nodes are forgotten and the request count is raised, so the
    // woken poll starts from both.
    service->inbox_poll_wake().notify();
  }
}

}  // namespace corvetail::app::pchat
