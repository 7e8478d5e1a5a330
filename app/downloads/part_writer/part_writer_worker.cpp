#include "app/downloads/part_writer/part_writer_worker.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "app/downloads/part_writer/part_writer_meta.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/runtime/runtime.hpp"

namespace corvetail::app::downloads {
namespace {

using namespace std::chrono_literals;

constexpr p2p::Duration kSavePacing = 500ms;
constexpr p2p::Duration kSlow = 250ms;
constexpr std::size_t kBacklogOverAt = 3;  // queued chunks left when a backlog episode ends

struct WriteChunk {
  std::uint64_t index = 0;
  Bytes bytes;
  std::size_t queue_left = 0;  // the queue's length just after this chunk was taken off it
};
struct SaveMeta {
  std::string text;
};
struct Purge {};
struct Exit {};
using WriterAction = std::variant<WriteChunk, SaveMeta, Purge, Exit>;

long long whole_ms(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

/// Takes the oldest queued chunk off the queue for writing (state lock held).
WriteChunk take_next_chunk(PartWriterFields& state) {
  auto chunk = std::move(state.queue.front());
  state.queue.pop_front();
  state.queued_bytes -= std::min<std::uint64_t>(state.queued_bytes, chunk.bytes.size());
  state.writing = true;
  return WriteChunk{chunk.index, std::move(chunk.bytes), state.queue.size()};
}

/// The next step, chosen under the state lock; waits on `wake` while there is nothing to do.
/// A save that is due goes before queued chunks; one that must wait lets them go first.
WriterAction choose(PartWriter& writer) {
  std::unique_lock lock(writer.state_mutex);
  auto& state = writer.state;
  for (;;) {
    const auto now = writer.clock->now();
    if (state.phase == PartWriterState::Running) {
      if (state.dirty) {
        const bool may_wait =
            !state.save_now && state.handles > 0 && state.last_save && now - *state.last_save < kSavePacing;
        if (!may_wait) {
          state.dirty = false;
          state.save_now = false;
          state.last_save = now;
          return SaveMeta{encode_part_writer_meta(writer)};
        }
      }
      if (!state.queue.empty()) return take_next_chunk(state);
      state.save_now = false;
      if (state.handles == 0) return Exit{};
      if (state.dirty && state.last_save) {
        writer.clock->wait_until(lock, writer.wake, *state.last_save + kSavePacing);
      } else {
        writer.wake.wait(lock);
      }
      continue;
    }
    // A claimed completion still writes what was handed in before it; the check waits for that.
    if (state.phase == PartWriterState::Verifying && !state.queue.empty()) return take_next_chunk(state);
    if (state.phase == PartWriterState::Purging && !state.purge_done) return Purge{};
    if (state.handles == 0) return Exit{};
    writer.wake.wait(lock);
  }
}

/// Tells the media server's waiting readers to look again, from inside the opener's runtime
/// when there is one, so that the notifier can fold a burst of chunks into one wake-up.
void announce_arrival(const PartWriter& writer) {
  if (writer.runtime == nullptr) {
    signal_data_arrival();
    return;
  }
  RuntimeScope scope(*writer.runtime);
  signal_data_arrival();
}

void write_chunk(PartWriter& writer, WriteChunk chunk) {
  const auto started = writer.clock->now();
  std::optional<std::string> error;
  bool wrote = false;
  {
    std::lock_guard file_lock(writer.file_mutex);
    bool live = false;
    {
      std::lock_guard lock(writer.state_mutex);
      live = writer.state.live();
    }
    // A close or purge since the chunk left the queue: it is not written.
    if (live) {
      if (!writer.file.is_open()) {
        error = "sin handle de escritura";
      } else if (auto written = writer.file.write_at(chunk.index * writer.chunk_size, chunk.bytes); !written) {
        error = written.error().message;
      } else {
        wrote = true;
      }
    }
  }
  const auto ended = writer.clock->now();
  bool newly_written = false;
  std::uint64_t bytes_received = 0;
  std::optional<p2p::Instant> backlog_since;
  {
    std::lock_guard lock(writer.state_mutex);
    auto& state = writer.state;
    state.writing = false;
    if (chunk.index < state.queued.size()) state.queued[chunk.index] = 0;
    if (error) ++state.failed_generation;
    if (wrote && state.live() && chunk.index < state.written.size() &&
        !state.written[chunk.index]) {
      state.written[chunk.index] = 1;
      state.bytes_received += chunk.bytes.size();
      ++state.written_generation;
      state.dirty = true;
      newly_written = true;
    }
    bytes_received = state.bytes_received;
    if (state.queue.size() <= kBacklogOverAt) backlog_since = std::exchange(state.backlog_since, std::nullopt);
  }
  writer.wake.notify_all();

  if (newly_written) {
    const auto percent = bytes_received * 100 / std::max<std::uint64_t>(writer.total_size, 1);
    spdlog::info("[MEDIA-PROGRESS] {} {}/{} ({}%)", writer.label, bytes_received, writer.total_size, percent);
    announce_arrival(writer);
  }
  if (error) {
    spdlog::warn("[ESCRITOR] {} trozo {}: no se pudo escribir en el .part ({}) — se volverá a pedir", writer.label,
                 chunk.index, *error);
  }
  if (ended - started >= kSlow) {
    spdlog::info("[ESCRITOR] {} trozo {}: escritura lenta de {} ms ({} en cola)", writer.label, chunk.index,
                 whole_ms(ended - started), chunk.queue_left);
  }
  if (backlog_since) {
    spdlog::info("[ESCRITOR] {} cola del disco libre tras {} ms", writer.label, whole_ms(ended - *backlog_since));
  }
}

void save_meta(PartWriter& writer, const std::string& text) {
  const auto started = writer.clock->now();
  std::unique_lock file_lock(writer.file_mutex);
  {
    std::lock_guard lock(writer.state_mutex);
    // Encoded while running, but the download was claimed or purged since: a record saved now
    // would outlive (or contradict) what the completion or the purge does with the files.
    if (writer.state.phase != PartWriterState::Running) return;
  }
  auto saved = save_part_writer_meta(writer.meta_path, text);
  file_lock.unlock();
  const auto elapsed = writer.clock->now() - started;
  if (!saved) spdlog::warn("[ESCRITOR] {} .partmeta: no se pudo guardar ({})", writer.label, saved.error().message);
  if (elapsed >= kSlow) spdlog::info("[ESCRITOR] {} .partmeta: guardado lento de {} ms", writer.label, whole_ms(elapsed));
}

void purge(PartWriter& writer) {
  writer.close_file();
  std::error_code ignored;
  std::filesystem::remove(writer.part_path, ignored);
  std::filesystem::remove(writer.meta_path, ignored);
  {
    std::lock_guard lock(writer.state_mutex);
    writer.state.purge_done = true;
  }
  writer.wake.notify_all();
}

/// Removes the registry entry when it is still this writer's (registry lock held).
void leave_registry(PartWriterRegistry& registry, const PartWriter& writer) {
  auto found = registry.writers.find(writer.part_path);
  if (found != registry.writers.end() && found->second.get() == &writer) registry.writers.erase(found);
}

/// Ends the writer when nothing is left to do; false when something came in since it chose
/// to end (a chunk, a change, a new handle).
bool try_exit(PartWriter& writer) {
  auto registry = writer.registry.lock();
  std::unique_lock<std::mutex> registry_lock;
  if (registry) registry_lock = std::unique_lock(registry->mutex);
  {
    std::lock_guard lock(writer.state_mutex);
    const auto& state = writer.state;
    bool done = state.handles == 0;
    if (state.phase == PartWriterState::Running) done = done && state.queue.empty() && !state.dirty;
    if (state.phase == PartWriterState::Verifying) done = done && state.queue.empty();
    if (state.phase == PartWriterState::Purging) done = done && state.purge_done;
    if (!done) return false;
    if (registry) leave_registry(*registry, writer);
    writer.state.retired = true;
  }
  if (registry_lock.owns_lock()) registry_lock.unlock();
  writer.close_file();
  writer.wake.notify_all();
  return true;
}

/// After a fault in the loop: the writer leaves the registry and refuses further chunks, so the
/// download's own code sees it retired and a later open starts a new one.
void contain_fault(PartWriter& writer) noexcept {
  try {
    spdlog::error("[ESCRITOR] {} el escritor del .part se cayó: la descarga se reintentará", writer.label);
  } catch (...) {
    // The log line is lost; the writer is still retired below.
  }
  if (auto registry = writer.registry.lock()) {
    std::lock_guard registry_lock(registry->mutex);
    leave_registry(*registry, writer);
  }
  {
    std::lock_guard lock(writer.state_mutex);
    writer.state.retired = true;
    writer.state.empty_queue();
    writer.state.writing = false;
  }
  writer.close_file();
  writer.wake.notify_all();
}

}  // namespace

void run_part_writer(std::shared_ptr<PartWriter> writer) {
  try {
    for (;;) {
      auto action = choose(*writer);
      if (auto* chunk = std::get_if<WriteChunk>(&action)) {
        write_chunk(*writer, std::move(*chunk));
      } else if (auto* save = std::get_if<SaveMeta>(&action)) {
        save_meta(*writer, save->text);
      } else if (std::holds_alternative<Purge>(action)) {
        purge(*writer);
      } else if (try_exit(*writer)) {
        return;
      }
    }
  } catch (...) {
    contain_fault(*writer);
  }
}

}  // namespace corvetail::app::downloads
