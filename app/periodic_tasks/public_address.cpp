/*
 * Turns the stored setting into a list of service URLs, asks them in turn and stops at the first
 * body that parses as IPv4. The same parser screens the host of an external address in
 * confirm_external, so both routes share one test of form. PublicAddress guards its text and its
 * confirmed flag with one mutex, and the result of offer_hint decides whether the task queues a
 * command at all.
 */
#include "app/periodic_tasks/public_address.hpp"

#include <arpa/inet.h>
#include <spdlog/spdlog.h>

#include "app/network_queues/queue_command.hpp"
#include "app/runtime/http_get.hpp"
#include "app/swarm_task/connections/address_parts.hpp"
#include "core/store/settings.hpp"
#include "p2p/swarm/address_set.hpp"

namespace corvetail::app {
namespace {

constexpr std::size_t kIpv4TextMax = 15;
constexpr auto kServiceLimit = std::chrono::seconds(5);

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::vector<std::string> public_ip_services(core::SqliteStore& store) {
  auto stored = core::get_config(store, kPublicIpServicesKey);
  if (!stored || !*stored) return kDefaultPublicIpServices;
  std::vector<std::string> services;
  std::string_view rest = **stored;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (auto line = trimmed(rest.substr(0, end)); !line.empty()) services.emplace_back(line);
    // A last line without a newline has to end the loop here: npos + 1 wraps to 0, and substr(0)
    // would give the same text for ever.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return services.empty() ? kDefaultPublicIpServices : services;
}

std::optional<std::string> parse_public_ipv4(std::string_view body) {
  const auto text = trimmed(body);
  if (text.empty() || text.size() > kIpv4TextMax) return std::nullopt;
  const std::string candidate(text);
  in_addr parsed{};
  // inet_pton needs a terminated string, which a view does not promise, hence the copy.
  if (::inet_pton(AF_INET, candidate.c_str(), &parsed) != 1) return std::nullopt;
  return candidate;
}

bool PublicAddress::offer_hint(const std::string& ip) {
  std::lock_guard lock(mutex_);
  // Tested under the same lock as the write, so a confirmation cannot slip in between and be
  // overwritten by the hint.
  if (confirmed_) return false;
  ip_ = ip;
  return true;
}

void PublicAddress::confirm(const std::string& ip) {
  std::lock_guard lock(mutex_);
  ip_ = ip;
  confirmed_ = true;
}

bool PublicAddress::confirm_external(const p2p::Multiaddr& address) {
  const auto parts = swarm_task::address_host_port(address);
  // The parser turns away names and IPv6 hosts by their form; is_public_address then judges the
  // address itself.
  if (!parts || !parse_public_ipv4(parts->host) || !p2p::is_public_address(address)) return false;
  confirm(parts->host);
  return true;
}

std::string PublicAddress::get() const {
  std::lock_guard lock(mutex_);
  return ip_;
}

p2p::Task<void> public_ip_task(std::shared_ptr<p2p::TimerSource> timers, std::vector<std::string> services,
                               HttpGetOptions options, std::shared_ptr<PublicAddress> address,
                               SwarmCommandSender commands) {
  options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kServiceLimit);
  std::optional<std::string> found;
  for (const auto& service : services) {
    auto request = p2p::within(http_get(service, options), timers->sleep(kServiceLimit));
    // A missing outer or inner value leaves `found` empty, and the loop goes on to the next
    // service.
    auto answer = co_await std::move(request);
    // Only the text decides: an error page that happens to hold an address still counts.
    if (answer && *answer) found = parse_public_ipv4((*answer)->body);
    if (found) break;
  }
  if (!found) {
    spdlog::warn("[NAT] Could not discover public IP — DCUtR hole punching may not work");
    co_return;
  }
  spdlog::info("[NAT] Discovered public IP: {}", *found);
  if (!address->offer_hint(*found)) co_return;  // the swarm already confirmed a better one
  auto queued = queue_command(std::move(commands), SwarmCommand{command::SetPublicIp{*found}});
  co_await std::move(queued);
}

}  // namespace corvetail::app
