// 5,000 inbox items (X-Wing decapsulation, HKDF-SHA256, ChaCha20-Poly1305, records of 300 to
// 2,300 bytes) opened with one inbox key, beside @noble/post-quantum with node:crypto opening
// the same items in the same run (Node.js). The last line gives the reference's time as a
// multiple of ours (aim: >= 3).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/summary.hpp"
#include "core/crypto/inbox_item.hpp"
#include "p2p/util/hex.hpp"
#include "support/tree_paths.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::core;

// Both sides must open this many items for a result to count; main() compares both counts against
// it.
constexpr int kItems = 5'000;

// A fixed byte ramp starting at 0xa0, so each run derives the same key. main() also hands the seed
// in hex to the Node.js script, which has to open items sealed to this key.
std::array<std::uint8_t, kXWingSeedSize> inbox_seed() {
  std::array<std::uint8_t, kXWingSeedSize> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(0xa0 + i);
  return seed;
}

std::vector<Bytes> sealed_items(ByteView public_key) {
  std::vector<Bytes> items;
  for (int i = 0; i < kItems; ++i) {
    // The step of 37 spreads the sizes over the whole range: item 0 has 300 bytes, item 54 has
    // 2,298, and item 55 wraps to 335.
    const Bytes record(300 + (i * 37) % 2'000, static_cast<std::uint8_t>(i));
    // Every fourth item is of kind 2 with the accept tag and the rest are of kind 1 with the
    // request tag: 1,250 against 3,750.
    const bool request = i % 4 != 0;
    auto item = seal_inbox_item(request ? 1 : 2, request ? inbox_item_tag::request : inbox_item_tag::accept,
                                public_key, record);
    items.push_back(std::move(*item));
  }
  return items;
}

/// Best of three passes, in milliseconds; `opened` counts the items that opened.
double ours(const XWingSecretKey& key, const std::vector<Bytes>& items, int& opened) {
  // Higher than any real pass, so the first pass replaces it.
  double best = 1e300;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    // Reset in each pass, so the caller sees the last pass's count and not the sum of three.
    opened = 0;
    for (const auto& item : items) opened += open_inbox_item(key, item).has_value() ? 1 : 0;
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto seed = inbox_seed();
  const XWingSecretKey key = XWingSecretKey::from_seed(seed);
  const auto items = sealed_items(key.public_key());
  const auto file = std::filesystem::temp_directory_path() / "corvetail-bench-inbox-items.txt";
  {
    // The inner block closes the stream, which flushes it, before the script starts; otherwise the
    // last items could still sit in the buffer.
    std::ofstream out(file);
    for (const auto& item : items) out << hex_encode(item) << '\n';
  }
  int opened = 0;
  const double our_ms = ours(key, items, opened);
  // The single quotes keep paths with spaces as one argument each. The order is packages folder,
  // seed, items file.
  const std::string command = "node '" + corvetail::support::source_root() + "/bench/inbox_items_reference.mjs' '" +
                              corvetail::support::inbox_crypto_tools_dir() + "' " + hex_encode(seed) + " '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  double reference_ms = 0;
  int reference_opened = 0;
  // popen starts a shell, so a pipe opens even when node is not installed. Only reading both
  // figures, the milliseconds and then the count, shows that the reference ran.
  const bool read = pipe != nullptr && std::fscanf(pipe, "%lf %d", &reference_ms, &reference_opened) == 2;
  // pclose waits for the child to end, so the items file is removed only after the script is done
  // with it.
  if (pipe != nullptr) ::pclose(pipe);
  std::filesystem::remove(file);
  // A side that failed on some items would have done less work, so its time is not compared.
  if (!read || opened != kItems || reference_opened != kItems) {
    std::cerr << "inbox_items: the reference did not run or the items did not all open (ours " << opened
              << ", reference " << reference_opened
              << "); scripts/install-deps installs Node.js and tests/inbox_crypto's packages\n";
    return 1;
  }
  std::printf("%d items: ours %.1f ms (%.1f us each), @noble/post-quantum with node:crypto %.1f ms, ratio %.2f\n",
              kItems, our_ms, 1000 * our_ms / kItems, reference_ms, reference_ms / our_ms);
  char figures[96];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f ms for %d", our_ms, reference_ms, kItems);
  corvetail::bench::summary_row("inbox_items", "open 5,000 inbox items", "@noble/post-quantum with node:crypto",
                                reference_ms / our_ms, figures);
  return 0;
}
