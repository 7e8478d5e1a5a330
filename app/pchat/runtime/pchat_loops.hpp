#pragma once
// The private chat's background tasks, each detached for the life of the process and ended
// only by the stop signal. Every named loop waits its first delay, then runs one supervised
// pass of its step and its pause (counted from the end of the pass), over and over:
//   "arranque (buzón)"    as soon as a delivery node is known (20 s at most), once, then one
//                         "contactos" pass
//   "sondeo de la bandeja" first after 3 s, then 45 s after each pass, or at once when woken
//   "contactos"           first after 60 s, then 600 s after each pass or at once when woken
//                         (`contacts_wake`: the groups or the "from groups" switch changed)
//   "cola de salida"      first after 10 s, then 60 s after each pass
//   "registro de entrega" first after 300 s, then every 1,800 s
//   "limpieza"            first after 300 s, then every 3,600 s
// and the network watcher makes the chat ask again the nodes that had stopped answering each
// time the machine's network changes, and polls the inbox at once. A test may shorten the
// contacts loop's first wait (app/runtime/loop_pauses.hpp).
#include <memory>

#include "app/pchat/requests/inbox_item_apply.hpp"
#include "app/pchat/runtime/supervised_pass.hpp"
#include "app/pchat/service/pchat_service.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// Until a delivery node is known, looked at every second, 20 s at most. False only when the
/// signal fired.
p2p::Task<bool> wait_for_node_candidates(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);

/// One supervised pass of the contacts step; false when the signal fired.
p2p::Task<bool> run_contacts_pass(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);

p2p::Task<void> run_startup_mailbox(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);
p2p::Task<void> run_inbox_poll_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop,
                                    ViaProofCheck via_proof);
p2p::Task<void> run_contacts_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);
p2p::Task<void> run_outbox_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);
p2p::Task<void> run_delivery_record_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);
/// "limpieza": the clean-up pass after 300 s, then every 3,600 s after the end of the last.
p2p::Task<void> run_cleanup_loop(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);
p2p::Task<void> watch_network_changes(std::shared_ptr<PchatService> service, std::shared_ptr<StopSignal> stop);

}  // namespace corvetail::app::pchat
