/*
 * Keeps the books that bound probing: admit decides whether a probe may start and takes a running
 * place, grant decides which ports it may try, and the ticket's destructor gives the place back.
 * The tables and counters are guarded by one mutex; the counting and forgetting helpers take no
 * lock themselves and must be called with it held. Old entries are dropped on each admission and
 * on each grant that passes the address rule, so no timer is needed.
 */
#include "app/net_discovery/probe_gate.hpp"

#include <arpa/inet.h>
#include <spdlog/spdlog.h>

#include <algorithm>

#include "core/node/local_subnets.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::app::net_discovery {
namespace {

struct Block {
  std::uint32_t network;
  unsigned prefix;
};

// No announcement may aim a probe into these: "this" network, private networks, shared
// address space, loopback, link-local, IETF protocol assignments, benchmarking, multicast and
// the reserved block with the limited broadcast.
constexpr Block kNotPublic[] = {
    {0x00000000, 8},  {0x0a000000, 8},  {0x64400000, 10}, {0x7f000000, 8}, {0xa9fe0000, 16},
    {0xac100000, 12}, {0xc0000000, 24}, {0xc0a80000, 16}, {0xc6120000, 15}, {0xe0000000, 3},
};

bool in_block(std::uint32_t address, const Block& block) {
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
  return (address & mask) == block.network;
}

std::string author_label(const std::string& author) { return author.empty() ? "unknown" : short_id(author); }

}  // namespace

bool public_probe_target(std::uint32_t address) {
  if (std::any_of(std::begin(kNotPublic), std::end(kNotPublic), [&](const Block& b) { return in_block(address, b); })) {
    return false;
  }
  // The machine may itself hold a public address, whose neighbours the table above does not cover.
  const auto own = core::local_subnets();
  return std::none_of(own.begin(), own.end(),
                      [&](const core::LocalSubnet& subnet) { return subnet.contains(address); });
}

ProbeGate::Ticket::Ticket(std::shared_ptr<ProbeGate> gate, std::string author, p2p::Instant admitted_at)
    : gate_(std::move(gate)), author_(std::move(author)), admitted_at_(admitted_at) {}

ProbeGate::Ticket::~Ticket() {
  // A moved-from ticket has a null gate, so a place is given back once, by the ticket that ends up
  // holding it.
  if (gate_) gate_->release();
}

std::vector<std::uint16_t> ProbeGate::Ticket::grant(const HostAddress& target, std::span<const std::uint16_t> wanted) {
  if (target.address.ss_family != AF_INET) return {};
  // The address rule, the block table and the keys of tried_ use host order, while the socket
  // address holds network order.
  const auto address = ntohl(reinterpret_cast<const sockaddr_in*>(&target.address)->sin_addr.s_addr);
  auto& gate = *gate_;
  if (!gate.targets_(address)) {
    spdlog::debug("[NOSTR] {} is private or on this machine's own networks: an announcement does not probe it",
                  ipv4_text(target));
    return {};
  }
  std::lock_guard lock(gate.mutex_);
  // Age is measured from the admission, not from this call: a pair charged at 10:00 is free for a
  // ticket admitted at 11:00, but still counts for one admitted at 10:59, however late it asks.
  gate.forget_before(admitted_at_);
  std::vector<std::uint16_t> granted;
  for (const auto port : wanted) {
    const Pair pair{address, port};
    // A repeated pair keeps its first time and author, so trying it again neither extends its hour
    // nor charges the second author.
    if (gate.tried_.contains(pair)) {
      granted.push_back(port);
      continue;
    }
    // Ports granted earlier in this loop already count, so a fresh address asked for 11 ports gets
    // the first 8. The loop goes on after a refusal because a later port may have been tried
    // before and cost nothing.
    if (gate.tried_at(address) >= kProbedPortsPerAddress || gate.tried_by(author_) >= kProbedPairsPerAuthor ||
        gate.tried_.size() >= kProbedPairsInAll) {
      continue;
    }
    gate.tried_.emplace(pair, Tried{admitted_at_, author_});
    granted.push_back(port);
  }
  if (granted.size() < wanted.size()) {
    spdlog::debug("[NOSTR] {} of {} ports of {} may be probed this hour (author {})", granted.size(), wanted.size(),
                  ipv4_text(target), author_label(author_));
  }
  return granted;
}

std::optional<ProbeGate::Ticket> ProbeGate::admit(const std::string& author, const std::string& host,
                                                  p2p::Instant now) {
  std::lock_guard lock(mutex_);
  if (stopped_) return std::nullopt;
  // Hosts probed long ago no longer count; the table stays as small as the last 10 minutes.
  std::erase_if(last_probe_, [&](const auto& entry) { return now - entry.second >= kHostProbePause; });
  forget_before(now);
  // Expired entries were erased just above, so being in the table is enough to mean too recent.
  if (last_probe_.contains(host)) {
    spdlog::debug("[NOSTR] {} was probed less than 10 minutes ago: not again yet", host);
    return std::nullopt;
  }
  if (running_ >= kProbesAtOnce) {
    spdlog::debug("[NOSTR] {} probes already run: {} is not probed now", kProbesAtOnce, host);
    return std::nullopt;
  }
  if (tried_by(author) >= kProbedPairsPerAuthor) {
    spdlog::debug("[NOSTR] the announcements of {} have had their probes for this hour: {} is not probed",
                  author_label(author), host);
    return std::nullopt;
  }
  // Recorded only after the last refusal, so a refused announcement neither starts the host's
  // pause nor takes a place.
  last_probe_[host] = now;
  ++running_;
  // The gate must be owned by a shared pointer, and the ticket keeps it alive. The temporary
  // ticket dies while the mutex is still held; having been moved from, it does not call release,
  // which would lock the same mutex again.
  return Ticket(shared_from_this(), author, now);
}

void ProbeGate::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Raised after the flag is set, so no ticket can be admitted once the signal is up, and outside
  // the lock, so that ending probes can release their places.
  stop_.raise();
}

void ProbeGate::release() {
  std::lock_guard lock(mutex_);
  if (running_ > 0) --running_;
}

void ProbeGate::forget_before(p2p::Instant now) {
  std::erase_if(tried_, [&](const auto& entry) { return now - entry.second.at >= kProbeBudgetWindow; });
}

// Walks the whole table, which grant keeps to at most 64 pairs.
std::size_t ProbeGate::tried_by(const std::string& author) const {
  return static_cast<std::size_t>(
      std::count_if(tried_.begin(), tried_.end(), [&](const auto& entry) { return entry.second.author == author; }));
}

std::size_t ProbeGate::tried_at(std::uint32_t address) const {
  return static_cast<std::size_t>(
      std::count_if(tried_.begin(), tried_.end(), [&](const auto& entry) { return entry.first.first == address; }));
}

std::shared_ptr<ProbeGate> probe_gate() {
  static const auto gate = std::make_shared<ProbeGate>();
  return gate;
}

}  // namespace corvetail::app::net_discovery
