#include "app/vault/publication/program_files.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/account_split/account_folders.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kStoreFolder = "db";
constexpr std::size_t kReadChunk = 64 * 1024;
// Shorter copies are none: the files that hold a secret are sealed (longer than the key they
// seal), while the markers beside them ("peer_filter_v2.done") hold a few bytes a person's own
// note may hold too.
constexpr std::size_t kShortestCopy = 32;

fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  if (error) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : canonical;
}

// The names along a path; the empty one a trailing separator leaves is none.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> names;
  for (const auto& name : path) {
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Whether the file holds `bytes` from its start, read a chunk at a time: a copy of something else
// differs within its first chunk.
bool file_starts_with(const fs::path& file, ByteView bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> chunk(std::min(kReadChunk, bytes.size()));
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t want = std::min(chunk.size(), bytes.size() - at);
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    if (static_cast<std::size_t>(in.gcount()) != want) return false;
    if (std::memcmp(chunk.data(), bytes.data() + at, want) != 0) return false;
    at += want;
  }
  return true;
}

// The files kept right in `folder`.
std::vector<fs::directory_entry> files_in(const fs::path& folder) {
  std::vector<fs::directory_entry> files;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code unreadable;
    if (it->is_regular_file(unreadable)) files.push_back(*it);
  }
  return files;
}

// The data folder itself and each folder of its "accounts" folder.
std::vector<fs::path> account_folders(const fs::path& data_root) {
  std::vector<fs::path> folders{data_root};
  std::error_code error;
  for (fs::directory_iterator it(data_root / core::kAccountsFolder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code unreadable;
    if (it->is_directory(unreadable)) folders.push_back(it->path());
  }
  return folders;
}

bool copies(const fs::directory_entry& file, ByteView bytes) {
  std::error_code error;
  const auto length = file.file_size(error);
  if (error) return false;
  if (length == bytes.size()) return file_starts_with(file.path(), bytes);
  // A log only grows: what was copied of it a moment ago is its start now.
  const bool whole_line = std::find(bytes.begin(), bytes.end(), std::uint8_t{'\n'}) != bytes.end();
  return file.path().extension() == ".log" && length > bytes.size() && whole_line &&
         file_starts_with(file.path(), bytes);
}

}  // namespace

bool leads_into(const fs::path& path, const fs::path& folder) {
  const auto inner = components(resolved(path));
  const auto outer = components(resolved(folder));
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

bool copies_program_file(ByteView bytes, const fs::path& data_root) {
  if (bytes.size() < kShortestCopy) return false;
  for (const auto& folder : account_folders(data_root)) {
    for (const auto& place : {folder, folder / kStoreFolder}) {
      for (const auto& file : files_in(place)) {
        if (copies(file, bytes)) return true;
      }
    }
  }
  return false;
}

}  // namespace corvetail::app
