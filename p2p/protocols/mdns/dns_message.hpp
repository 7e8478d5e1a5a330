#pragma once
// A DNS message decoder (RFC 1035 wire format) for received multicast DNS datagrams: enough
// for questions, PTR targets and TXT strings. Compressed names are accepted; a pointer must
// lead strictly backwards, so a malicious datagram cannot make a name loop.
#include <cstdint>
#include <string>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p {

/// The record types the node reads and writes (RFC 1035 section 3.2.2).
inline constexpr std::uint16_t kDnsTypePtr = 12;
inline constexpr std::uint16_t kDnsTypeTxt = 16;

/// A name as its labels, without the root label.
using DnsName = std::vector<std::string>;

struct DnsQuestion {
  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t qclass = 0;  // top bit: unicast response asked
};

struct DnsRecord {
  struct Ptr {
    DnsName target;
  };
  struct Txt {
    std::vector<Bytes> strings;
  };
  struct Other {};

  DnsName name;
  std::uint16_t type = 0;
  std::uint16_t rclass = 0;  // top bit: cache flush
  std::uint32_t ttl = 0;
  std::variant<Other, Ptr, Txt> data;
};

struct DnsMessage {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::vector<DnsQuestion> questions;
  std::vector<DnsRecord> answers;
  std::vector<DnsRecord> authorities;
  std::vector<DnsRecord> additionals;
};

struct DnsDecodeError {
  std::string message;
  const std::string& to_string() const { return message; }
};

tl::expected<DnsMessage, DnsDecodeError> decode_dns_message(ByteView bytes);

/// "a.b.c." (labels joined by dots, with the final dot).
std::string dns_name_text(const DnsName& name);
/// Equal labels, ASCII letter case ignored.
bool dns_names_equal_ignore_case(const DnsName& a, const DnsName& b);

}  // namespace corvetail::p2p
