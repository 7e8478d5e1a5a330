// 10,000 node announcements as relays deliver them (JSON text), each read, checked (id and
// BIP-340 signature) and turned into an announcement by the node's client, beside nostr-tools'
// verifyEvent over the same lines in the same run (Node.js, JSON.parse included). The last
// line gives verifyEvent's time as a multiple of ours (aim: >= 2).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/nostr/client/nostr_event.hpp"
#include "app/nostr/node_announcement.hpp"
#include "bench/summary.hpp"
#include "support/tree_paths.hpp"

namespace {

using namespace corvetail::app::nostr;

// Also the pass mark: main accepts a run only when both sides count exactly this many events. Up
// to 65,536 the index fits the two secret bytes it is written into; beyond that, keys would
// repeat.
constexpr int kEvents = 10'000;

std::vector<std::string> announcement_lines() {
  std::vector<std::string> lines;
  for (int i = 0; i < kEvents; ++i) {
    SecretKey secret{};
    // Keeps the secret valid for secp256k1: nonzero even when i is 0, and far below the curve
    // order, whose first byte is 0xFF. That is why the result of from_secret can be dereferenced
    // unchecked.
    secret[0] = 1;
    // High byte, then low byte, so each event gets its own key: i = 300 stores 1 and 44.
    secret[30] = static_cast<std::uint8_t>(i >> 8);
    secret[31] = static_cast<std::uint8_t>(i);
    const auto keys = *NostrKeys::from_secret(secret);
    UnsignedEvent draft{kAnnouncementKind,
                        {{"d", "crvt3"},
                         {"role", i % 3 == 0 ? "nerve" : "relay"},
                         {"peer_id", "12D3KooWGzh1AxCQ8QbS8wdCWwWVLkEaWZDXsk4D7bS5hFmsX4Lm"},
                         {"multiaddr", "/ip4/203.0.113." + std::to_string(i % 250) + "/tcp/4001"},
                         {"multiaddr", "/ip4/203.0.113." + std::to_string(i % 250) + "/udp/4001/quic-v1"},
                         {"api_url", "http://nerve" + std::to_string(i) + ".example:8080"},
                         {"storage_used_mb", std::to_string(i * 7)},
                         {"messages_count", std::to_string(i * 13)}},
                        ""};
    // Signing happens here, before any clock starts, so neither side's time includes it.
    lines.push_back(event_json(sign_event(draft, keys, 1'700'000'000 + i)));
  }
  return lines;
}

/// Best of three passes, in milliseconds; `passed` counts the announcements read.
double ours(const std::vector<std::string>& lines, int& passed) {
  double best = 1e300;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    // Reset per pass, so the caller sees the last pass's count and not a sum of three.
    passed = 0;
    for (const auto& line : lines) {
      // The order matters: the event is dereferenced only once parsing succeeded, and a line that
      // fails one step skips the rest and goes uncounted.
      auto event = parse_event_json(line);
      if (event && verify_event(*event) && read_node_announcement(*event)) ++passed;
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main() {
  const auto lines = announcement_lines();
  const auto file = std::filesystem::temp_directory_path() / "corvetail-bench-nostr-events.jsonl";
  {
    // The enclosing block closes the stream, which flushes the lines to disk before the Node.js
    // process opens the file.
    std::ofstream out(file);
    for (const auto& line : lines) out << line << '\n';
  }
  int passed = 0;
  const double our_ms = ours(lines, passed);
  const std::string command = "node '" + corvetail::support::source_root() + "/bench/nostr_events_reference.mjs' '" +
                              corvetail::support::nostr_tools_dir() + "' '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  double reference_ms = 0;
  int reference_passed = 0;
  // Both numbers must parse; a script that dies without printing them leaves this false.
  const bool read = pipe != nullptr && std::fscanf(pipe, "%lf %d", &reference_ms, &reference_passed) == 2;
  // Waits for the child to exit, so the file is removed only after its reader is done.
  if (pipe != nullptr) ::pclose(pipe);
  std::filesystem::remove(file);
  // A rejected event may cost less work than an accepted one, so times are compared only when both
  // sides accepted everything.
  if (!read || passed != kEvents || reference_passed != kEvents) {
    std::cerr << "nostr_events: the reference did not run or the events did not all pass (ours " << passed
              << ", nostr-tools " << reference_passed << "); scripts/install-deps installs Node.js and nostr-tools\n";
    return 1;
  }
  // Milliseconds become microseconds per event: 500 ms over 10,000 events prints 50.0 us. The
  // ratio is reference over ours, so 1,000 ms against 500 ms gives 2.00, and higher is better for
  // us.
  std::printf("%d announcements: ours %.1f ms (%.1f us each), nostr-tools verifyEvent %.1f ms, ratio %.2f\n", kEvents,
              our_ms, 1000 * our_ms / kEvents, reference_ms, reference_ms / our_ms);
  char figures[96];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f ms for %d", our_ms, reference_ms, kEvents);
  corvetail::bench::summary_row("nostr_events", "check and read 10,000 announcements", "nostr-tools verifyEvent",
                                reference_ms / our_ms, figures);
  return 0;
}
