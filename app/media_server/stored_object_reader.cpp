/*
 * Reads stored objects with positioned reads and decrypts what was read in place, so a range costs
 * only its own bytes. `read_ranges` opens the file once and builds on `read_range`, which in turn
 * relies on a loop that accepts nothing short of the full length. Two store lookups complete it:
 * one yields the key text those reads take, the other picks the init piece's CID out of a stored
 * playlist.
 */
#include "app/media_server/stored_object_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "core/crypto/media_object.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/unique_fd.hpp"

namespace corvetail::app {
namespace {

// `pread` may return fewer bytes than asked, so all three counters advance until nothing is owed.
// A return of 0 means the file ended early and counts as failure. The descriptor's own position is
// never moved.
bool read_exactly(int fd, std::uint8_t* into, std::uint64_t length, std::uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, into, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    length -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

std::optional<Bytes> read_range(int fd, const std::optional<std::string>& key_text, std::uint64_t offset,
                                std::uint64_t length) {
  if (length == 0) return Bytes{};
  Bytes bytes(length);
  if (!read_exactly(fd, bytes.data(), length, offset)) return std::nullopt;
  // The offset places the keystream: bytes read from 1000 on must be decrypted as starting at
  // 1000, or the result is noise.
  if (key_text && !core::decrypt_media_range(bytes, *key_text, offset)) return std::nullopt;
  return bytes;
}

std::optional<Bytes> read_ranges(const std::filesystem::path& path, const std::optional<std::string>& key_text,
                                 const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  Bytes out;
  if (ranges.empty()) return out;
  p2p::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  for (const auto& [start, end] : ranges) {
    // Checked before the subtraction, which is unsigned and would wrap to a huge length. Equal
    // ends are allowed and add nothing; {0, 100} and {100, 150} give 150 bytes.
    if (end < start) return std::nullopt;
    auto bytes = read_range(file.get(), key_text, start, end - start);
    if (!bytes) return std::nullopt;
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return out;
}

std::optional<Bytes> read_whole_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::string> media_key_text(core::SqliteStore& store, std::string_view cid) {
  auto row = core::get_media_key(store, cid);
  if (!row || !*row || (*row)->scheme == 0) return std::nullopt;
  return (*row)->key_hex;
}

std::optional<std::string> init_piece_cid_of(core::SqliteStore& store, std::string_view video_cid) {
  auto manifest = core::get_hls_manifest(store, video_cid);
  if (!manifest || !*manifest) return std::nullopt;
  constexpr std::string_view kPrefix = "#EXT-X-MAP:URI=\"init_";
  constexpr std::string_view kSuffix = ".mp4\"";
  std::string_view text = **manifest;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; `end` is then npos, and `end + 1` would wrap to 0 and
    // repeat the same line forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Prefix and suffix take 21 + 5 = 26 bytes, so more than 25 keeps them from overlapping and
    // the length below from wrapping. A line of exactly 26 gives an empty text.
    if (line.size() > 25 && line.starts_with(kPrefix) && line.ends_with(kSuffix)) {
      return std::string(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size()));
    }
  }
  return std::nullopt;
}

}  // namespace corvetail::app
