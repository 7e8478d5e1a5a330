#pragma once
// The private chat of a running node: its host over the account's store and identity, and a
// service whose node calls go by HTTP through libcurl and over the store protocol through a
// store client of its own on the node's private network. Building it installs the process's
// private-chat registry and service and hands the host the application.
#include <memory>

#include "app/pchat/host/pchat_host.hpp"
#include "app/pchat/runtime/pchat_runtime.hpp"
#include "p2p/transports/pnet/lib.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::pchat {

std::shared_ptr<PchatRuntime> node_pchat_runtime(asio::io_context& io, PchatHostParts host, PchatAppHandle app,
                                                 const p2p::PnetKey& network_key);

}  // namespace corvetail::app::pchat
