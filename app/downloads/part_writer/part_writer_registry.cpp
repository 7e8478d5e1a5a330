#include "app/downloads/part_writer/part_writer_registry.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/downloads/part_writer/part_hasher.hpp"
#include "app/downloads/part_writer/part_writer_worker.hpp"
#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/named_thread.hpp"
#include "app/runtime/runtime.hpp"

namespace corvetail::app::downloads {
namespace {

/// The path's writer, or null (registry lock held).
std::shared_ptr<PartWriter> find(PartWriterRegistry& registry, const std::filesystem::path& part_path) {
  auto found = registry.writers.find(part_path);
  return found == registry.writers.end() ? nullptr : found->second;
}

std::shared_ptr<PartWriter> find_locked(PartWriterRegistry& registry, const std::filesystem::path& part_path) {
  std::lock_guard lock(registry.mutex);
  return find(registry, part_path);
}

std::shared_ptr<PartWriter> new_writer(const std::shared_ptr<PartWriterRegistry>& registry, PartWriterOpen& open) {
  auto writer = std::make_shared<PartWriter>();
  writer->runtime = current_runtime();
  writer->label = std::string(swarm_task::truncate_utf8(open.cid, 16));
  writer->part_path = open.part_path;
  writer->meta_path = std::move(open.meta_path);
  writer->mime_type = std::move(open.mime_type);
  writer->total_size = open.total_size;
  writer->chunk_size = open.chunk_size == 0 ? 1 : open.chunk_size;
  writer->registry = registry;
  writer->clock = registry->clock;
  auto& state = writer->state;
  state.written = std::move(open.written);
  state.queued.assign(state.written.size(), 0);
  state.origins.assign(state.written.size(), std::nullopt);
  state.start_ranges = std::move(open.update.start_ranges);
  state.head_only = open.update.head_only;
  state.bytes_received = bitmap_bytes_received(state.written, writer->total_size, writer->chunk_size);
  writer->file = std::move(open.file);
  // A fresh download is hashed as its chunks land; one that already holds chunks (a resume)
  // carries no hash of them, and its completion hashes the whole file; so does a fresh one
  // when the hash gets no handle of its own on the file.
  if (std::none_of(state.written.begin(), state.written.end(), [](std::uint8_t held) { return held != 0; })) {
    if (auto hash_file = writer->file.duplicate()) {
      writer->hash_prefix = std::make_unique<HashPrefix>();
      writer->hash_prefix->file = std::move(*hash_file);
      state.hashed_chunks = 0;
    }
  }
  return writer;
}

/// Runs `body` on a detached thread named `name`; the reason when no thread starts.
std::optional<std::string> start_thread(const char* name, void (*body)(std::shared_ptr<PartWriter>),
                                        const std::shared_ptr<PartWriter>& writer) {
  try {
    std::thread([name, body, writer] {
      name_current_thread(name);
      body(writer);
    }).detach();
    return std::nullopt;
  } catch (const std::system_error& error) {
    return error.what();
  }
}

}  // namespace

Result<PartWriterSnapshot> open_part_writer(const std::shared_ptr<PartWriterRegistry>& registry, PartWriterOpen open) {
  std::lock_guard registry_lock(registry->mutex);
  if (auto running = find(*registry, open.part_path)) {
    std::unique_lock lock(running->state_mutex);
    const auto& state = running->state;
    if (state.accepting()) {
      // Another lane already runs this download: join it. The caller's file is closed when
      // `open` goes; the running writer keeps its own.
      ++running->state.handles;
      const bool changed = running->apply_update(open.update);
      auto snapshot = build_part_writer_snapshot(running);
      lock.unlock();
      if (changed) running->wake.notify_all();
      return snapshot;
    }
    if (state.phase == PartWriterState::Verifying) return fail("completa y verificándose");
    if (state.phase == PartWriterState::Purging && !state.purge_done) return fail("su .part se está purgando");
    // Ended, closed or purged: the new writer replaces the stale entry.
  }
  auto writer = new_writer(registry, open);
  const bool hashed = writer->hash_prefix != nullptr;  // read before the worker may drop it
  if (auto failed = start_thread("part-writer", run_part_writer, writer)) return fail("escritor del .part: " + *failed);
  // Without the hasher the download still runs, and its completion reads the whole file.
  if (hashed) {
    if (auto failed = start_thread("part-hasher", run_part_hasher, writer)) {
      spdlog::warn("[ESCRITOR] {} sin hilo de hash ({}) — se comprobará el archivo entero", writer->label, *failed);
      writer->drop_hash();
    }
  }
  registry->writers.insert_or_assign(writer->part_path, writer);
  std::lock_guard lock(writer->state_mutex);
  return build_part_writer_snapshot(writer);
}

std::optional<PartWriterSnapshot> part_writer_snapshot(PartWriterRegistry& registry,
                                                       const std::filesystem::path& part_path) {
  std::lock_guard registry_lock(registry.mutex);
  auto writer = find(registry, part_path);
  if (!writer) return std::nullopt;
  std::lock_guard lock(writer->state_mutex);
  if (!writer->state.accepting()) return std::nullopt;
  ++writer->state.handles;
  return build_part_writer_snapshot(writer);
}

std::optional<LivePartialMeta> part_writer_status(PartWriterRegistry& registry, const std::filesystem::path& part_path) {
  auto writer = find_locked(registry, part_path);
  if (!writer) return std::nullopt;
  std::lock_guard lock(writer->state_mutex);
  if (!writer->state.live()) return std::nullopt;
  return writer->live_meta();
}

std::optional<std::vector<std::uint8_t>> part_writer_covered(PartWriterRegistry& registry,
                                                             const std::filesystem::path& part_path) {
  auto writer = find_locked(registry, part_path);
  if (!writer) return std::nullopt;
  std::lock_guard lock(writer->state_mutex);
  if (!writer->state.live()) return std::nullopt;
  return writer->covered();
}

bool part_writer_is_live(PartWriterRegistry& registry, const std::filesystem::path& part_path) {
  auto writer = find_locked(registry, part_path);
  if (!writer) return false;
  std::lock_guard lock(writer->state_mutex);
  return writer->state.live();
}

bool part_writer_registered(PartWriterRegistry& registry, const std::filesystem::path& part_path) {
  return find_locked(registry, part_path) != nullptr;
}

namespace {

/// The purge asked of the path's writer, and that writer when it purges.
std::pair<PurgeOutcome, std::shared_ptr<PartWriter>> begin_purge(PartWriterRegistry& registry,
                                                                 const std::filesystem::path& part_path) {
  auto writer = find_locked(registry, part_path);
  if (!writer) return {PurgeOutcome::NoWriter, nullptr};
  {
    std::lock_guard lock(writer->state_mutex);
    auto& state = writer->state;
    if (state.retired) return {PurgeOutcome::NoWriter, nullptr};
    switch (state.phase) {
      case PartWriterState::Running:
        state.phase = PartWriterState::Purging;
        state.empty_queue();
        break;
      case PartWriterState::Purging:
        return {PurgeOutcome::PurgeStarted, writer};
      case PartWriterState::Verifying:
        return {PurgeOutcome::BeingVerified, nullptr};
      case PartWriterState::Closed:
        return {PurgeOutcome::NoWriter, nullptr};
    }
  }
  writer->wake.notify_all();
  return {PurgeOutcome::PurgeStarted, writer};
}

}  // namespace

PurgeOutcome part_writer_begin_purge(PartWriterRegistry& registry, const std::filesystem::path& part_path) {
  return begin_purge(registry, part_path).first;
}

PurgeOutcome part_writer_purge(PartWriterRegistry& registry, const std::filesystem::path& part_path,
                               std::optional<p2p::Instant> give_up) {
  const auto& clock = *registry.clock;
  const auto until = give_up.value_or(clock.now() + kPurgeWaitMax);
  auto [outcome, writer] = begin_purge(registry, part_path);
  if (!writer) return outcome;
  std::unique_lock lock(writer->state_mutex);
  while (!writer->state.purge_done && !writer->state.retired && clock.now() < until) {
    clock.wait_until(lock, writer->wake, until);
  }
  return outcome;
}

}  // namespace corvetail::app::downloads
