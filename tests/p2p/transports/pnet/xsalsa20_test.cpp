/*
 * Checks the incremental cipher against libsodium: a buffer encrypted piece by piece must equal
 * one call over the whole of it.
 */
#include "p2p/transports/pnet/xsalsa20.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "p2p/util/bytes.hpp"
#include "p2p/util/sodium.hpp"

namespace corvetail::p2p {
namespace {

TEST(XSalsa20Stream, SuccessiveCallsContinueOneKeystream) {
  std::array<std::uint8_t, 32> key;
  std::array<std::uint8_t, 24> nonce;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<std::uint8_t>(100 + i);
  Bytes expected(1000, 0);
  ensure_sodium();
  // XORed in place over zeros, so `expected` becomes the bare keystream.
  crypto_stream_xsalsa20_xor(expected.data(), expected.data(), expected.size(), nonce.data(), key.data());
  // Pieces that start and end inside blocks, span several blocks, and are empty.
  for (std::size_t piece : {1u, 7u, 63u, 64u, 65u, 200u, 1000u}) {
    SCOPED_TRACE(piece);
    XSalsa20Stream stream(key, nonce);
    Bytes out(expected.size(), 0);
    stream.apply(std::span(out).first(0));
    for (std::size_t at = 0; at < out.size(); at += piece) {
      // With pieces of 63, the second call starts on the last byte of the first 64-byte block, so
      // the position must carry over; the sixteenth is cut to 55 bytes.
      stream.apply(std::span(out).subspan(at, std::min(piece, out.size() - at)));
    }
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace corvetail::p2p
