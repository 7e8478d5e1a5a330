#pragma once
// Small helpers the p2p tests share. They live here once, outside anonymous namespaces, so
// that test units can be compiled together without two copies meeting.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "p2p/multiformats/multiaddr.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::p2p {

/// The address a test wrote as text; a text that does not parse fails the test, saying which.
inline Multiaddr addr(std::string_view text) {
  auto parsed = Multiaddr::parse(text);
  EXPECT_TRUE(parsed) << "not an address: " << text;
  return parsed ? *parsed : Multiaddr();
}

/// A TCP address on 127.0.0.1.
inline Multiaddr addr(int port) { return addr("/ip4/127.0.0.1/tcp/" + std::to_string(port)); }

/// The bytes of a hex text the test wrote; a text that does not decode fails the test.
inline Bytes hex(std::string_view text) {
  auto decoded = hex_decode(text);
  EXPECT_TRUE(decoded) << "not hex: " << text;
  return decoded ? *decoded : Bytes();
}

// The published Ed25519 identity vector: the public key, the peer id it gives, and the bytes
// of that peer id.
inline constexpr const char* kVectorPublicKeyHex = "1ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e";
inline constexpr const char* kVectorPeerText = "12D3KooWBtg3aaRMjxwedh83aGiUkwSxDwUZkzuJcfaqUmo7R3pq";
inline constexpr const char* kVectorPeerBytesHex =
    "0024080112201ed1e8fae2c4a144b8be8fd4b47bf3d3b34b871c3cacf6010f0e42d474fce27e";

}  // namespace corvetail::p2p
