#pragma once
// Part writers on real files in a temporary folder, on a clock that moves only when the test
// says so. The worker runs on its own thread, so the tests wait (bounded) for what it does.
#include <gtest/gtest.h>

#include <chrono>

#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "p2p/core/manual_timer.hpp"
#include "tests/app/downloads/part_files_fixture.hpp"
#include "tests/core/platform/temp_folder.hpp"
#include "tests/p2p/core/log_capture.hpp"
#include "tests/p2p/core/within_ten_seconds.hpp"

namespace corvetail::app::downloads::testing {

/// The writer's time from a hand-driven timer source. A timed wait returns after at most a
/// millisecond of real time, so the worker looks again at its state and at this clock and goes
/// on soon after the test moves the clock past its deadline.
class ManualWriterClock final : public WriterClock {
 public:
  p2p::Instant now() const override { return timers.now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  p2p::Instant deadline) const override {
    if (timers.now() < deadline) wake.wait_for(lock, std::chrono::milliseconds(1));
  }
  void advance(p2p::Duration by) { timers.advance(by); }

 private:
  mutable p2p::ManualTimerSource timers;
};

using corvetail::p2p::testing::within_ten_seconds;

class PartWriterTest : public ::testing::Test {
 protected:
  /// Every writer leaves once its handles are gone; none may outlive the test's folder.
  void TearDown() override {
    EXPECT_TRUE(within_ten_seconds([&] {
      std::lock_guard lock(registry->mutex);
      return registry->writers.empty();
    })) << "a writer is still registered after its last handle went";
  }

  std::filesystem::path part_path(const std::string& cid) const { return folder / (cid + ".part"); }
  std::filesystem::path meta_path(const std::string& cid) const { return folder / (cid + ".partmeta"); }

  /// A ".part" of `total` bytes (a hole until written) and its open request.
  PartWriterOpen request(const std::string& cid, std::uint64_t total, std::uint64_t chunk,
                         std::vector<std::uint8_t> written = {}) {
    auto file = PartFile::open(part_path(cid));
    EXPECT_TRUE(file && file->set_length(total)) << "cannot make " << part_path(cid);
    if (written.empty()) written.assign(chunk_count(total, chunk == 0 ? 1 : chunk), 0);
    return PartWriterOpen{cid,   part_path(cid), meta_path(cid), std::move(*file), total, chunk, "video/mp4",
                          std::move(written), {}};
  }
  PartWriterSnapshot open(const std::string& cid, std::uint64_t total, std::uint64_t chunk,
                          std::vector<std::uint8_t> written = {}) {
    auto opened = open_part_writer(registry, request(cid, total, chunk, std::move(written)));
    if (!opened) ADD_FAILURE() << "open refused: " << opened.error().message;
    return std::move(*opened);
  }
  /// Waits for the path's worker to end and leave the registry.
  bool ended(const std::string& cid) {
    return within_ten_seconds([&] { return !part_writer_registered(*registry, part_path(cid)); });
  }
  /// Reads the writer's fields under its lock.
  template <class F>
  auto inspect(const PartWriterHandle& handle, F read) {
    std::lock_guard lock(handle.writer().state_mutex);
    return read(handle.writer().state);
  }
  std::string saved_meta(const std::string& cid) const {
    std::ifstream in(meta_path(cid), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  corvetail::testing::TempFolder folder;
  std::shared_ptr<ManualWriterClock> clock = std::make_shared<ManualWriterClock>();
  std::shared_ptr<PartWriterRegistry> registry = std::make_shared<PartWriterRegistry>(clock);
};

}  // namespace corvetail::app::downloads::testing
