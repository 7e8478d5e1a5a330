#include "app/downloads/part_writer/part_hasher.hpp"

#include <spdlog/spdlog.h>

#include <optional>

namespace corvetail::app::downloads {
namespace {

/// The chunk to hash next, once it is on disk; none when the hash will not grow any more.
std::optional<std::uint64_t> next_chunk(PartWriter& writer) {
  std::unique_lock lock(writer.state_mutex);
  auto& state = writer.state;
  writer.wake.wait(lock, [&] { return state.can_hash_ahead() || !state.hash_can_grow(); });
  if (!state.can_hash_ahead()) return std::nullopt;
  return *state.hashed_chunks;
}

/// Hashes chunk `index`, right after the prefix, when the prefix is still where it was booked;
/// false when the hash is gone (taken by the completion, dropped, or dropped here on a failed
/// read).
bool hash_chunk(PartWriter& writer, std::uint64_t index) {
  std::lock_guard hash_lock(writer.hash_mutex);
  auto& prefix = writer.hash_prefix;
  if (prefix && prefix->chunks == index) {
    const auto offset = index * writer.chunk_size;
    const auto length = std::min(writer.chunk_size, writer.total_size - std::min(offset, writer.total_size));
    if (auto hashed = hash_next_chunk(*prefix, length); !hashed) {
      // Said before the hash is seen gone, so that whoever sees it gone finds the reason.
      spdlog::warn("[ESCRITOR] {} trozo {}: no se pudo releer para el hash ({}) — se comprobará el archivo entero",
                   writer.label, index, hashed.error().message);
      prefix.reset();
    }
  } else {
    prefix.reset();
  }
  std::lock_guard lock(writer.state_mutex);
  // The completion resets the booking under the hash lock: a hash it took is not booked again.
  if (writer.state.hashed_chunks) {
    writer.state.hashed_chunks = prefix ? std::optional<std::uint64_t>(prefix->chunks) : std::nullopt;
  }
  return prefix != nullptr;
}

}  // namespace

void run_part_hasher(std::shared_ptr<PartWriter> writer) {
  try {
    while (auto index = next_chunk(*writer)) {
      if (!hash_chunk(*writer, *index)) return;
    }
  } catch (...) {
    // The hash is only a head start: without it the completion reads the whole file.
    writer->drop_hash();
  }
}

}  // namespace corvetail::app::downloads
