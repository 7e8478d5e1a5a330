#pragma once
// The SHA-256 of a completed download's ".part", the completion's proof that the file is the
// object its content id names. The part writer has usually hashed the file's leading chunks
// already (from the open file it hands over): that hash is taken on only when the path still
// names that very file and the file still reaches past it, and then only the rest is read;
// otherwise the whole file is read, as after a resume. Reading goes on to the file's end, so a
// file longer than the object never matches.
// Blocking (reads the file): for a blocking thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/downloads/part_writer/part_writer_handle.hpp"

namespace corvetail::app::downloads {

struct PartDigest {
  std::string hex;  // 64 lower-case hex characters
  std::uint64_t bytes_read = 0;  // read here, past the writer's hash
};

/// None when the file cannot be verified: it does not open ("[MEDIA-SWARM] Cannot open part
/// file for hash: {}") or a read fails ("[MEDIA-SWARM] Hash read error for {}: {}", with
/// `short_cid`). The writer's hash is used up either way.
std::optional<PartDigest> part_digest(const std::filesystem::path& part_path, FinishedPart& finished,
                                      std::string_view short_cid);

}  // namespace corvetail::app::downloads
