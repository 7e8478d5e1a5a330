#pragma once
// A download job over a real ".part" file and its part writer, made without a preparation: the
// object's bytes (or any other bytes) already on disk, or nothing yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <memory>
#include <thread>

#include "app/downloads/part_writer/part_writer_registry.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "app/downloads/preparation/download_job.hpp"
#include "core/media/object_names.hpp"
#include "tests/app/downloads/part_files_fixture.hpp"

namespace corvetail::app::downloads::testing {

/// The part writers of one test. None may outlive it: a worker still writing when the process
/// ends would log into a logger already torn down. Declare it before the jobs, so that they go
/// first and their writers can end.
struct TestPartWriters {
  std::shared_ptr<PartWriterRegistry> registry = std::make_shared<PartWriterRegistry>(steady_writer_clock());
  ~TestPartWriters() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard lock(registry->mutex);
        if (registry->writers.empty()) return;
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "a part writer outlived its test";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

/// A job of `cid` (`total_size` bytes) in `account`/"media": its ".part" holds `on_disk` (the
/// object when complete) and its side record says every chunk is there when `complete`.
inline DownloadJob job_over_part_file(const std::shared_ptr<PartWriterRegistry>& writers,
                                      const std::filesystem::path& account, const std::string& cid,
                                      const Bytes& on_disk, std::uint64_t total_size, bool complete) {
  std::filesystem::create_directories(account / "media");
  DownloadJob job;
  job.cid = cid;
  job.mime_type = "video/mp4";
  job.total_size = total_size;
  job.part_path = core::part_file_path(account, cid);
  job.meta_path = partmeta_path(account, cid);
  const auto chunks = chunk_count(total_size, kChunkSize);
  const std::vector<std::uint8_t> written(chunks, complete ? 1 : 0);
  PartialMeta meta{total_size, job.mime_type, 0, core::bitmap_to_hex(written), kChunkSize, std::nullopt, false};
  write_text(job.meta_path, write_partial_meta(meta));
  write_text(job.part_path, std::string(on_disk.begin(), on_disk.end()));
  auto file = PartFile::open(job.part_path);
  EXPECT_TRUE(file);
  EXPECT_TRUE(file->set_length(total_size));
  auto snapshot = open_part_writer(writers, PartWriterOpen{cid, job.part_path, job.meta_path, std::move(*file),
                                                           total_size, kChunkSize, job.mime_type, written, {}});
  EXPECT_TRUE(snapshot) << snapshot.error().message;
  job.written = snapshot->meta.written;
  job.chunk_bitmap = snapshot->covered;
  job.writer = std::move(snapshot->handle);
  return job;
}

}  // namespace corvetail::app::downloads::testing
