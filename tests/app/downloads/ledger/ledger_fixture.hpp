#pragma once
// Shared pieces of the chunk ledger's tests: the hand-driven clock, peers, request specs and a
// capture of the log lines the ledger writes.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

#include "app/downloads/ledger/chunk_ledger.hpp"
#include "app/downloads/ledger/source_state.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::downloads::ledger_test {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kChunk = 2'097'152;
inline const std::string kCid(64, 'a');
inline const std::string kOtherCid(64, 'b');

/// Lines written while it lives, as "warning|text" or "info|text".
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)), previous_(spdlog::default_logger()) {
    sink_->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("ledger-test", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

inline ChunkRequestSpec whole_chunk(std::uint64_t index, std::uint8_t urgency = kUrgencyBackground,
                                    std::uint8_t lane = kLaneBackground, const std::string& cid = kCid) {
  return ChunkRequestSpec{cid, index, index * kChunk, kChunk, lane, urgency, false, false};
}

/// A ledger on the hand-driven clock, its epoch at the clock's start.
struct LedgerFixture {
  std::shared_ptr<p2p::ManualTimerSource> clock = std::make_shared<p2p::ManualTimerSource>();
  ChunkLedger ledger{clock->now()};
  p2p::PeerId a = p2p::PeerId::random();
  p2p::PeerId b = p2p::PeerId::random();
  p2p::PeerId c = p2p::PeerId::random();

  Instant now() const { return clock->now(); }
  void advance(Duration by) { clock->advance(by); }

  /// Opens the request and asserts that it opened; its id.
  std::uint64_t open(const std::vector<p2p::PeerId>& candidates, const ChunkRequestSpec& spec) {
    auto outcome = ledger.ledger_open_request(candidates, spec, now());
    auto* opened = std::get_if<Opened>(&outcome);
    EXPECT_NE(opened, nullptr) << "the request was refused";
    return opened ? opened->request_id : 0;
  }
  std::uint64_t open_sent(const std::vector<p2p::PeerId>& candidates, const ChunkRequestSpec& spec) {
    const auto id = open(candidates, spec);
    ledger.ledger_mark_sent(id, candidates.front(), spec.cid, spec.offset, spec.length, now());
    return id;
  }
};

/// A source on its own, for the per-source rules; times on the ledger clock.
struct SourceFixture {
  SourceState source{LedgerTuning{}, Instant{}};
  std::uint64_t next_id = 1;

  /// Registers an entry like an opened request; started at `started` when given. Its timeout.
  Duration add(std::uint64_t bytes, Duration queued, std::optional<Duration> started = std::nullopt,
               std::uint8_t urgency = kUrgencyBackground, std::uint8_t lane = kLaneBackground) {
    ChunkRequestSpec spec{kCid, 0, 0, bytes, lane, urgency, false, false};
    const auto id = next_id++;
    const auto timeout = source_request_timeout(source, id, spec, queued);
    source.in_flight[id].started_at = started;
    return timeout;
  }
};

}  // namespace corvetail::app::downloads::ledger_test
