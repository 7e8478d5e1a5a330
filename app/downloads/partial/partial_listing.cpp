/*
 * Lists an account's unfinished downloads by walking its media folder and joining, for each
 * ".part" file, the side record with what the file system reports. The listing and the single
 * lookup both go through describe, so they share its defaults and its rule for head-only
 * downloads. File-system failures become zeros, skipped entries or a shorter list.
 */
#include "app/downloads/partial/partial_listing.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>

#include "app/downloads/partial/chunk_bitmap.hpp"
#include "app/downloads/partial/partial_meta.hpp"
#include "core/media/object_names.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::downloads {
namespace fs = std::filesystem;
namespace {

constexpr std::uint64_t kSecondsPerDay = 86'400;

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

/// Whole days since `path` was last written; 0 when unreadable or in the future.
std::uint64_t age_in_days(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // Tested before the subtraction, whose negative result would turn into a huge unsigned age. A
  // file written 90,000 s ago gives 90,000 / 86,400 = 1 day.
  if (info.st_mtim.tv_sec > now_seconds) return 0;
  return static_cast<std::uint64_t>(now_seconds - info.st_mtim.tv_sec) / kSecondsPerDay;
}

std::uint64_t file_length(const fs::path& path) {
  std::error_code error;
  const auto length = fs::file_size(path, error);
  return error ? 0 : length;
}

/// Whether a directory entry names a download's ".part" file, and which content id it holds.
std::optional<std::string> part_file_cid(const fs::path& name) {
  const auto extension = name.extension().string();
  const auto stem = name.stem().string();
  // Only the last extension counts: "abc.tmp.part" yields "abc.tmp", while a file named just
  // ".part" has no extension and is passed over. A stem that is not UTF-8 is passed over too,
  // since the id ends up in JSON text.
  if (extension != ".part" || !is_utf8(stem)) return std::nullopt;
  return stem;
}

/// The element for one ".part" file; none when its side record says the download fetches only
/// a video's head (those are no half-downloaded file for the user).
std::optional<PartialDownload> describe(const fs::path& account_folder, const fs::path& part, std::string cid,
                                        const CidSet& running) {
  PartialDownload partial;
  // A record that is missing or that read_partial_meta refuses does not drop the file: the entry
  // keeps its zero sizes and empty type. A head-only download can therefore be recognised only
  // through a readable record.
  if (auto text = read_whole(partmeta_path(account_folder, cid))) {
    if (auto meta = read_partial_meta(std::string_view(*text))) {
      if (meta->head_only) return std::nullopt;
      partial.bytes_received = meta->bytes_received;
      partial.total_size = meta->total_size;
      partial.mime_type = std::move(meta->mime_type);
    }
  }
  // Also reached when the record itself says 0.
  if (partial.total_size == 0) partial.total_size = file_length(part);
  partial.age_days = age_in_days(part);
  partial.disk_bytes = disk_bytes_of(part);
  // Has to come before the next line, which moves the id away.
  partial.is_active = running.contains(cid);
  partial.cid = std::move(cid);
  return partial;
}

}  // namespace

std::vector<PartialDownload> list_partial_downloads(const fs::path& account_folder, const CidSet& running) {
  std::vector<PartialDownload> list;
  std::error_code error;
  fs::directory_iterator entries(account_folder / "media", error);
  if (error) return list;
  // A failed step ends the walk without an exception, and the entries gathered so far are still
  // sorted and returned.
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    const auto& path = entries->path();
    auto cid = part_file_cid(path.filename());
    if (!cid) continue;
    if (auto partial = describe(account_folder, path, std::move(*cid), running)) list.push_back(std::move(*partial));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const PartialDownload& a, const PartialDownload& b) { return a.disk_bytes > b.disk_bytes; });
  return list;
}

std::optional<PartialDownload> read_partial_download(const fs::path& account_folder, const std::string& cid) {
  const auto part = core::part_file_path(account_folder, cid);
  std::error_code error;
  if (!fs::is_regular_file(part, error)) return std::nullopt;
  // The set is empty, so is_active comes out false here even while a lane runs this download.
  return describe(account_folder, part, cid, CidSet());
}

std::uint64_t disk_bytes_of(const fs::path& path) {
  struct stat info {};
  // st_blocks counts units of 512 bytes whatever the file system's own block size: 4,096 of them
  // are 2,097,152 bytes, even when the sparse file's length is many times that.
  if (::stat(path.c_str(), &info) == 0) return static_cast<std::uint64_t>(info.st_blocks) * 512;
  return file_length(path);
}

void write_value(JsonWriter& writer, const PartialDownload& partial) {
  writer.begin_object();
  writer.member("cid", partial.cid);
  writer.member("bytes_received", partial.bytes_received);
  writer.member("total_size", partial.total_size);
  writer.member("mime_type", partial.mime_type);
  writer.member("age_days", partial.age_days);
  writer.member("disk_bytes", partial.disk_bytes);
  writer.member("is_active", partial.is_active);
  writer.end_object();
}

}  // namespace corvetail::app::downloads
