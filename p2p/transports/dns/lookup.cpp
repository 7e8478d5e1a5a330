#include "p2p/transports/dns/lookup.hpp"

#include <spdlog/spdlog.h>

#include "p2p/core/program_fault.hpp"
#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::p2p {

namespace {

constexpr std::string_view kDnsaddrPrefix = "dnsaddr=";

Protocol ip_component(const IpAddress& ip) {
  return std::visit([](const auto& address) -> Protocol { return address; }, ip);
}

// Shared by the three address conversions: one answer gives Single, more give Multiple.
template <class T>
LookupOutcomeResult convert_addresses(const std::string& name, LookupResult<T> answer) {
  if (!answer) return tl::unexpected(std::move(answer.error()));
  if (answer->empty()) return tl::unexpected(ResolveError::no_records_found(name));
  if (answer->size() == 1) return LookupOutcome{LookupOutcome::Single{Protocol((*answer)[0])}};
  LookupOutcome::Multiple multiple;
  multiple.components.reserve(answer->size());
  for (const auto& address : *answer) multiple.components.emplace_back(Protocol(address));
  return LookupOutcome{std::move(multiple)};
}

}  // namespace

ResolveError ResolveError::no_records_found(const std::string& name) {
  return {Kind::NoRecordsFound, "no record found for " + name};
}

std::string ResolveError::debug() const {
  switch (kind) {
    case Kind::NoRecordsFound:
      return "NoRecordsFound(\"" + text + "\")";
    case Kind::Message:
      return "Message(\"" + text + "\")";
    case Kind::Resolver:
      break;
  }
  return "Resolver(\"" + text + "\")";
}

LookupOutcomeResult convert_ip_answer(const std::string& name, LookupResult<IpAddress> answer) {
  if (!answer) return tl::unexpected(std::move(answer.error()));
  if (answer->empty()) return tl::unexpected(ResolveError::no_records_found(name));
  if (answer->size() == 1) return LookupOutcome{LookupOutcome::Single{ip_component((*answer)[0])}};
  LookupOutcome::Multiple multiple;
  multiple.components.reserve(answer->size());
  for (const auto& address : *answer) multiple.components.push_back(ip_component(address));
  return LookupOutcome{std::move(multiple)};
}

LookupOutcomeResult convert_ipv4_answer(const std::string& name, LookupResult<proto::Ip4> answer) {
  return convert_addresses(name, std::move(answer));
}

LookupOutcomeResult convert_ipv6_answer(const std::string& name, LookupResult<proto::Ip6> answer) {
  return convert_addresses(name, std::move(answer));
}

LookupOutcomeResult convert_txt_answer(LookupResult<TxtRecord> answer) {
  if (!answer) return tl::unexpected(std::move(answer.error()));
  LookupOutcome::Addresses addresses;
  for (const auto& record : *answer) {
    if (record.empty()) continue;
    auto address = parse_dnsaddr_entry(record.front());
    if (!address) {
      spdlog::debug("[libp2p_dns] Invalid TXT record: {}", address.error());
      continue;
    }
    addresses.addresses.push_back(std::move(*address));
  }
  return LookupOutcome{std::move(addresses)};
}

tl::expected<Multiaddr, std::string> parse_dnsaddr_entry(ByteView entry) {
  if (!is_utf8(entry)) return tl::unexpected(std::string("invalid utf-8 sequence"));
  std::string_view text = as_text(entry);
  if (!text.starts_with(kDnsaddrPrefix)) return tl::unexpected(std::string("Missing `dnsaddr=` prefix."));
  auto address = Multiaddr::parse(text.substr(kDnsaddrPrefix.size()));
  if (!address) return tl::unexpected(address.error().to_string());
  return std::move(*address);
}

bool is_name_component(const Protocol& component) {
  return std::holds_alternative<proto::Dns>(component) || std::holds_alternative<proto::Dns4>(component) ||
         std::holds_alternative<proto::Dns6>(component) || std::holds_alternative<proto::Dnsaddr>(component);
}

BoxFuture<LookupOutcomeResult> resolve_name_component(DnsLookupService& resolver, const Protocol& component) {
  if (const auto* dns = std::get_if<proto::Dns>(&component)) {
    return map_future(resolver.lookup_any_ip(dns->name),
                      [name = dns->name](LookupResult<IpAddress> answer) { return convert_ip_answer(name, std::move(answer)); });
  }
  if (const auto* dns4 = std::get_if<proto::Dns4>(&component)) {
    return map_future(resolver.lookup_ipv4(dns4->name), [name = dns4->name](LookupResult<proto::Ip4> answer) {
      return convert_ipv4_answer(name, std::move(answer));
    });
  }
  if (const auto* dns6 = std::get_if<proto::Dns6>(&component)) {
    return map_future(resolver.lookup_ipv6(dns6->name), [name = dns6->name](LookupResult<proto::Ip6> answer) {
      return convert_ipv6_answer(name, std::move(answer));
    });
  }
  if (const auto* dnsaddr = std::get_if<proto::Dnsaddr>(&component)) {
    return map_future(resolver.lookup_txt("_dnsaddr." + dnsaddr->name),
                      [](LookupResult<TxtRecord> answer) { return convert_txt_answer(std::move(answer)); });
  }
  program_fault("resolve_name_component: not a name component");
}

}  // namespace corvetail::p2p
