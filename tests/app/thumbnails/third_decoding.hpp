#pragma once
// What the decode gates of pictures and videos must both do once their two places are taken.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "app/thumbnails/decode_gate.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::testing {

/// With both places of `gate` held by the test, a third decoding (`decode`, on a thread of its
/// own) waits at the gate, and makes its thumbnail once `free_one` gives a place back.
inline void expect_third_decoding_waits(DecodeGate& gate, const std::function<std::optional<Bytes>()>& decode,
                                        const std::function<void()>& free_one) {
  std::atomic<bool> finished = false;
  std::optional<Bytes> thumb;
  std::thread third([&] {
    thumb = decode();
    finished = true;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gate.waiting() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(gate.waiting(), 1u) << "the third decoding reached the gate";
  EXPECT_FALSE(finished) << "and waits there";
  free_one();
  third.join();
  EXPECT_TRUE(thumb) << "it runs once a place is free";
  EXPECT_EQ(gate.waiting(), 0u);
}

}  // namespace corvetail::app::testing
