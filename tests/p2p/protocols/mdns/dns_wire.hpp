/*
 * Appends DNS fields to one byte vector through chained calls, so the order of calls is the order
 * on the wire. Counts and lengths are written as given and not checked against what follows, which
 * lets a test promise records it never adds or cut a datagram short at any byte.
 */
#pragma once
// Writes DNS messages by hand for the mDNS tests, including forms our own builders never
// produce (compressed names, odd classes, broken records).
#include <string>
#include <string_view>
#include <vector>

#include "p2p/util/bytes.hpp"

namespace corvetail::p2p::testing {

class DnsWire {
 public:
  DnsWire& header(std::uint16_t id, std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                  std::uint16_t authorities, std::uint16_t additionals) {
    return u16(id).u16(flags).u16(questions).u16(answers).u16(authorities).u16(additionals);
  }
  DnsWire& u8(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  // Network byte order, high byte first: 0x8400 is written as 84 00. u32 builds on this with its
  // high half first.
  DnsWire& u16(std::uint16_t value) { return u8(static_cast<std::uint8_t>(value >> 8)).u8(static_cast<std::uint8_t>(value)); }
  DnsWire& u32(std::uint32_t value) { return u16(static_cast<std::uint16_t>(value >> 16)).u16(static_cast<std::uint16_t>(value)); }
  DnsWire& raw(std::string_view text) {
    append(bytes, as_bytes(text));
    return *this;
  }
  /// Labels of a dotted name and the root label ("" is the root alone).
  DnsWire& name(std::string_view dotted) {
    // "_crvt3._udp.local" becomes 6 "_crvt3" 4 "_udp" 5 "local" 0, which is 19 bytes.
    std::size_t start = 0;
    while (start < dotted.size()) {
      std::size_t dot = dotted.find('.', start);
      if (dot == std::string_view::npos) dot = dotted.size();
      u8(static_cast<std::uint8_t>(dot - start)).raw(dotted.substr(start, dot - start));
      start = dot + 1;
    }
    return u8(0);
  }
  /// A compression pointer to `offset`.
  DnsWire& pointer(std::uint16_t offset) { return u16(static_cast<std::uint16_t>(0xC000 | offset)); }
  DnsWire& question(std::string_view qname, std::uint16_t type = 12, std::uint16_t qclass = 1) {
    return name(qname).u16(type).u16(qclass);
  }
  DnsWire& ptr(std::string_view owner, std::uint32_t ttl, std::string_view target) {
    // The target is written into a writer of its own first, because its length must precede it in
    // the record.
    DnsWire data;
    data.name(target);
    name(owner).u16(12).u16(1).u32(ttl).u16(static_cast<std::uint16_t>(data.bytes.size()));
    append(bytes, data.bytes);
    return *this;
  }
  DnsWire& txt(std::string_view owner, const std::vector<std::string>& strings, std::uint32_t ttl = 120) {
    DnsWire data;
    for (const auto& string : strings) data.u8(static_cast<std::uint8_t>(string.size())).raw(string);
    // Class 0x8001 is IN with the top bit set, which mDNS uses as the cache-flush flag.
    name(owner).u16(16).u16(0x8001).u32(ttl).u16(static_cast<std::uint16_t>(data.bytes.size()));
    append(bytes, data.bytes);
    return *this;
  }

  Bytes bytes;
};

}  // namespace corvetail::p2p::testing
