#pragma once
// The name lookups of the DNS transport and what their answers become.
//
// DnsLookupService is all the transport needs of a resolver: four lookups, each a future that
// completes once with its records or a ResolveError. A successful answer is never empty: a
// name without records of the asked type fails with ResolveError::Kind::NoRecordsFound.
// Handles are shared pointers; every copy works on the same resolver.
//
//   /dns/<name>      lookup_any_ip(name)                 -> convert_ip_answer
//   /dns4/<name>     lookup_ipv4(name)                   -> convert_ipv4_answer
//   /dns6/<name>     lookup_ipv6(name)                   -> convert_ipv6_answer
//   /dnsaddr/<name>  lookup_txt("_dnsaddr." + name)      -> convert_txt_answer
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "p2p/core/future.hpp"
#include "p2p/transports/tcp/socket_address.hpp"

namespace corvetail::p2p {

/// The resolver's failure; the lookups never look into it beyond its kind.
struct ResolveError {
  enum class Kind : std::uint8_t {
    NoRecordsFound,  // no record of the asked type for the name
    Message,         // a failure made from a plain text
    Resolver,        // any failure of the resolver itself (time-out, bad name, no server …)
  };
  Kind kind;
  std::string text;

  static ResolveError no_records_found(const std::string& name);
  static ResolveError message(std::string text) { return {Kind::Message, std::move(text)}; }

  const std::string& to_string() const { return text; }
  /// NoRecordsFound("…"), Message("…"), Resolver("…").
  std::string debug() const;
  bool operator==(const ResolveError&) const = default;
};

template <class T>
using LookupResult = tl::expected<std::vector<T>, ResolveError>;

/// One TXT record: its character-strings in order (possibly none).
using TxtRecord = std::vector<Bytes>;

class DnsLookupService {
 public:
  virtual ~DnsLookupService() = default;
  /// A and AAAA; an IP literal is its own answer and sends no query.
  virtual BoxFuture<LookupResult<IpAddress>> lookup_any_ip(std::string name) = 0;
  virtual BoxFuture<LookupResult<proto::Ip4>> lookup_ipv4(std::string name) = 0;
  virtual BoxFuture<LookupResult<proto::Ip6>> lookup_ipv6(std::string name) = 0;
  virtual BoxFuture<LookupResult<TxtRecord>> lookup_txt(std::string name) = 0;
};

/// What one resolved name component becomes.
struct LookupOutcome {
  /// The one component that takes the name's place.
  struct Single {
    Protocol component;
  };
  /// Two or more alternatives for the name, in answer order.
  struct Multiple {
    std::vector<Protocol> components;
  };
  /// Whole addresses read from /dnsaddr entries (possibly none).
  struct Addresses {
    std::vector<Multiaddr> addresses;
  };
  std::variant<Single, Multiple, Addresses> value;
};

using LookupOutcomeResult = tl::expected<LookupOutcome, ResolveError>;

/// `name` is the looked-up name, used only when a broken resolver answers with no address.
LookupOutcomeResult convert_ip_answer(const std::string& name, LookupResult<IpAddress> answer);
LookupOutcomeResult convert_ipv4_answer(const std::string& name, LookupResult<proto::Ip4> answer);
LookupOutcomeResult convert_ipv6_answer(const std::string& name, LookupResult<proto::Ip6> answer);
/// Reads the first character-string of each record; invalid entries are logged at debug and
/// passed over.
LookupOutcomeResult convert_txt_answer(LookupResult<TxtRecord> answer);

/// "dnsaddr=<multiaddr>" -> the multiaddr; the error text describes what is wrong.
tl::expected<Multiaddr, std::string> parse_dnsaddr_entry(ByteView entry);

/// Starts the lookup that serves the name component at `component` (which must be one of
/// /dns, /dns4, /dns6, /dnsaddr) and converts its answer.
BoxFuture<LookupOutcomeResult> resolve_name_component(DnsLookupService& resolver, const Protocol& component);

/// Whether the component is a /dns, /dns4, /dns6 or /dnsaddr name.
bool is_name_component(const Protocol& component);

}  // namespace corvetail::p2p
