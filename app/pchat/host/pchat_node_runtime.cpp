/*
 * Assembles the private chat in dependency order: the process-wide registry, the transport, the
 * host with its application handle, then the service that owns both.
 */
#include "app/pchat/host/pchat_node_runtime.hpp"

#include <asio/io_context.hpp>

#include "app/pchat/runtime/account_loop_wiring.hpp"
#include "app/pchat/service/pchat_registry.hpp"
#include "app/pchat/transport/http_node_call.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app::pchat {

std::shared_ptr<PchatRuntime> node_pchat_runtime(asio::io_context& io, PchatHostParts host, PchatAppHandle app,
                                                 const p2p::PnetKey& network_key) {
  // Reads the store and identity while host still holds them; like the transport's copies of the
  // timers and relay memory, this must come before host is moved into PchatHost.
  install_pchat_global(load_direct_chat_ids(*host.store, core::pchat_identity_secret(host.identity)));
  NodeTransport transport;
  transport.timers = host.timers;
  transport.http = http_node_call;
  transport.directory = host.relay_memory;
  // The dial filter stays on: the chat dials only what the node itself would.
  transport.store = store_client_leg(core::new_store_client_registry(io, host.timers, network_key, false), host.timers);
  auto env = std::make_shared<PchatHost>(std::move(host));
  (void)pchat_host_setup(*env, std::move(app));
  auto runtime = std::make_shared<PchatRuntime>();
  runtime->service = std::make_shared<PchatService>(std::move(env), std::move(transport));
  install_account_switch_check(*runtime->service);
  runtime->via_proof = membership_proof_holds;
  // Holds io by reference, so the io_context must outlive every use of this spawn function.
  runtime->spawn = [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); };
  return runtime;
}

}  // namespace corvetail::app::pchat
