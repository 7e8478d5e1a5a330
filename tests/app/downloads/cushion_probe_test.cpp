// The scheduler's half of the cushion probe: the chunks a partial download holds, and the
// verdict from a video's layout, playlist durations, partial state and the ledger's transfers,
// checked against the start cushion's worked examples.
#include "app/downloads/seeking/cushion_probe.hpp"

#include <gtest/gtest.h>

namespace corvetail::app::downloads {
namespace {

constexpr std::uint64_t kMb = 1'000'000;

TEST(CushionProbe, HeldChunksFromTheMapOrTheReceivedPrefix) {
  struct Case {
    const char* name;
    PartialStatus partial;
    std::vector<std::uint8_t> held;
  };
  using Map = std::vector<std::uint8_t>;
  const std::vector<Case> cases = {
      {"the map decides, a short one counts the rest missing", {{}, 3 * kMb, kMb, Map{0, 7}, 3 * kMb}, {0, 1, 0}},
      {"a prefix reaching the short last chunk holds it", {{}, 2 * kMb + 5, kMb, std::nullopt, 2 * kMb + 5}, {1, 1, 1}},
      {"a prefix short of it does not", {{}, 2 * kMb + 5, kMb, std::nullopt, 2 * kMb + 4}, {1, 1, 0}},
      {"nothing received", {{}, 2 * kMb, kMb, std::nullopt, 0}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(held_chunk_flags(c.partial), c.held) << c.name;
}

// A video of three segments of one chunk each, 2 s long, played from the first; the chunk ledger
// reports `transfers`.
TEST(CushionProbe, VerdictsOfTheStartCushion) {
  struct Case {
    const char* name;
    std::size_t segment;
    std::vector<double> durations;
    std::vector<std::uint8_t> held;
    DownloadStatus transfers;
    CushionVerdict expected;
  };
  using Kind = CushionVerdict::Kind;
  const DownloadStatus measured{{kMb * 1.0}, {}, {}, 1};
  const DownloadStatus on_wire{{kMb * 1.0}, {{1, kMb, 0.5, 0, 1.0}}, {}, 1};
  const DownloadStatus just_arrived{{}, {}, {1, 2}, 1};
  const std::vector<Case> cases = {
      {"segment past the playlist's durations", 2, {2, 2}, {1, 1, 1}, measured,
       {Kind::Reason, "el índice no cuadra con el manifiesto"}},
      {"the later segments are held", 0, {2, 2, 2}, {0, 1, 1}, {}, {Kind::Ready, {}}},
      {"their chunks just arrived", 0, {2, 2, 2}, {1, 0, 0}, just_arrived, {Kind::Ready, {}}},
      {"nothing on the wire", 0, {2, 2, 2}, {1, 0, 0}, {}, {Kind::Reason, "nada del vídeo en el cable"}},
      {"a source without history", 0, {2, 2, 2}, {1, 0, 0}, {{std::nullopt}, {}, {}, 1},
       {Kind::Reason, "fuente sin historia"}},
      // Chunks land at 1 s and 2 s, due at 2 s and 4 s; 3 MB over 6 s is 500 kB/s.
      {"one measured source", 0, {2, 2, 2}, {1, 0, 0}, measured, {Kind::Stall, {}, -1.0, 1e6, 5e5}},
      // Half of chunk 1 is already across: it lands at 0.5 s, chunk 2 at 1.5 s.
      {"a request half across", 0, {2, 2, 2}, {1, 0, 0}, on_wire, {Kind::Stall, {}, -1.5, 1e6, 5e5}},
      // Two parallel transfers share the rate: both land at 2 s.
      {"two at once", 0, {2, 2, 2}, {1, 0, 0}, {{kMb * 1.0}, {}, {}, 2}, {Kind::Stall, {}, 0.0, 1e6, 5e5}},
  };
  const core::HlsLayout layout{{}, {}, {{0, kMb}, {kMb, 2 * kMb}, {2 * kMb, 3 * kMb}}, {}};
  for (const auto& c : cases) {
    const PartialStatus partial{{}, 3 * kMb, kMb, c.held, 0};
    const auto verdict = cushion_probe_verdict(layout, c.segment, c.durations, partial, c.transfers);
    EXPECT_EQ(verdict_text(verdict), verdict_text(c.expected)) << c.name;
    if (c.expected.kind != Kind::Stall) continue;
    EXPECT_DOUBLE_EQ(verdict.stall_seconds, c.expected.stall_seconds) << c.name;
    EXPECT_DOUBLE_EQ(verdict.throughput, c.expected.throughput) << c.name;
    EXPECT_DOUBLE_EQ(verdict.bitrate, c.expected.bitrate) << c.name;
  }
}

}  // namespace
}  // namespace corvetail::app::downloads
