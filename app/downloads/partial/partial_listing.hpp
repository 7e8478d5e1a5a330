#pragma once
// The half-downloaded files left on disk, for the downloads overview: every ".part" file in
// the account's "media" folder, described by its ".partmeta" side record where one can be read
// and by the file system otherwise. Nothing here fails: whatever cannot be read takes the
// defaults below, and a missing folder lists nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/records/json_writer.hpp"
#include "app/state/cid_set.hpp"

namespace corvetail::app::downloads {

struct PartialDownload {
  std::string cid;                   // the ".part" file's name without its extension
  std::uint64_t bytes_received = 0;  // 0 without a usable side record
  std::uint64_t total_size = 0;      // the record's size, else the file's length
  std::string mime_type;             // empty without a usable side record
  std::uint64_t age_days = 0;        // whole days since the file was last written
  std::uint64_t disk_bytes = 0;      // the space the file takes on disk (holes excluded)
  bool is_active = false;            // a lane runs this download now
  bool operator==(const PartialDownload&) const = default;
};

/// The ".part" files of account/"media", largest `disk_bytes` first (equal ones in the order
/// the folder lists them). Downloads that fetch only a video's head are left out; `running`
/// marks the active ones and is locked once per file.
std::vector<PartialDownload> list_partial_downloads(const std::filesystem::path& account_folder,
                                                    const CidSet& running);

/// The one download's ".part" file, described as in the listing (not running); none when there is
/// no such file or it fetches only a video's head.
std::optional<PartialDownload> read_partial_download(const std::filesystem::path& account_folder,
                                                     const std::string& cid);

/// The bytes the file's allocated blocks hold (so a sparse file counts only what was written);
/// its length when the blocks cannot be read, 0 when that fails too.
std::uint64_t disk_bytes_of(const std::filesystem::path& path);

void write_value(JsonWriter& writer, const PartialDownload& partial);

}  // namespace corvetail::app::downloads
