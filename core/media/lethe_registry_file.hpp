#pragma once
// "lethe_registry.json" in the account folder: the registry between runs, as one compact JSON
// array of entries in registry order. The file is a cache: entries no longer fresh when it is
// read are forgotten, and a file that cannot be read whole (one bad entry included) gives an
// empty registry with a warning, never a half one. It is replaced through a temporary file
// beside it, so a reader sees the old file or the new one, never a torn one.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/media/lethe_registry.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kLetheRegistryFileName = "lethe_registry.json";

/// The entries as the file holds them.
std::string lethe_registry_json(const std::vector<LethePeer>& entries);
/// The entries of a file's text; the error names what is wrong.
Result<std::vector<LethePeer>> parse_lethe_registry_json(std::string_view text);

/// The fresh entries at `now` (Unix seconds); empty for a missing, unreadable or corrupt file.
LetheRegistry load_lethe_registry(const std::filesystem::path& path, std::uint64_t now);

/// Writes the entries, creating the folder when needed; the previous file stays when the
/// write or the rename fails.
Result<void> save_lethe_registry(const std::filesystem::path& path, const std::vector<LethePeer>& entries);

}  // namespace corvetail::core
