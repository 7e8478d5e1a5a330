#pragma once
// Once per start, a second after the network task begins: the hand-kept node lists of the
// account folder are checked. Every Nerve node of "nerve_nodes.txt" is asked for "/health"
// over HTTP, all at once; those that answer join the node's set of alive Nerve URLs, the
// others leave the file; what an answer says of the node (its peer id, whether it serves the
// store protocol) goes into the relay memory. Then each entry of "bootstrap_nodes.txt" is probed, one after the
// other, as what it is (a TCP port of an IPv4 or IPv6 address or of a DNS name); an entry
// leaves the file only when the probe of that very entry failed. Entries the node cannot
// probe (QUIC ones, texts it does not understand) are kept.
//
//   spawn(io, boxed(startup_node_list_check(timers, account, alive_nerves, emit)));
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/node_lists/nerve_urls.hpp"
#include "app/program/launch_args.hpp"
#include "app/runtime/http_get.hpp"
#include "app/runtime/tcp_probe.hpp"
#include "core/node/relay_memory.hpp"
#include "p2p/core/task.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

/// Why a bootstrap entry is not probed.
struct NotProbed {
  std::string reason;
  bool operator==(const NotProbed&) const = default;
};

/// The TCP endpoint of a bootstrap entry ("/ip4|ip6|dns|dns4|dns6/<host>/tcp/<port>/…"), or
/// why it cannot be probed.
std::variant<TcpEndpoint, NotProbed> bootstrap_probe(std::string_view entry);

p2p::Task<void> startup_node_list_check(std::shared_ptr<p2p::TimerSource> timers, std::filesystem::path account,
                                        std::shared_ptr<AliveNerveUrls> alive_nerves,
                                        std::shared_ptr<core::RelayMemory> relay_memory, EmitEvent emit,
                                        HttpGetOptions options = {});

}  // namespace corvetail::app
