#pragma once
// Purges of partial downloads asked for by the media commands (delete a group's media, delete
// all media, clear the partial downloads, discard downloads). A command records a purge and a
// cancel for each content id and deletes at once the partial files nobody downloads, and those a
// lane downloads through their part writer; a lane that lets go of a content id purges what is
// left of its files when the request is at most 300 s old; the periodic sweep leaves the files of
// a recent request to the lanes. Only content ids of 64 lower-case hex digits are recorded. One
// lock over the map; a purge holds it while it deletes the files, so a command recording the same
// content id waits for it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "p2p/core/timer.hpp"

namespace corvetail::app {
class CidSet;
}

namespace corvetail::app::downloads {

struct PartWriterRegistry;

inline constexpr auto kPurgeRequestLife = std::chrono::seconds(300);

/// Deletes the download's ".part" and ".partmeta" unless a part writer holds them: a writer
/// that was writing deletes them itself (its ".part" length is counted), one verifying a
/// complete download keeps them (0). The bytes freed; 0 when nothing could be measured or the
/// ".part" could not be deleted.
std::uint64_t remove_part_files(const std::filesystem::path& account, std::string_view cid, PartWriterRegistry& writers);

class PurgeRequests {
 public:
  /// False, recording nothing, for a content id that is not 64 lower-case hex digits.
  bool record(std::string_view cid, p2p::Instant now);
  /// A request of any age.
  bool contains(std::string_view cid) const;
  /// Drops the request: a later request wants the object again.
  void forget(std::string_view cid);
  /// A request at most 300 s old; it stays recorded.
  bool recent(std::string_view cid, p2p::Instant now) const;
  /// Takes the request out whatever its age; a recent one purges the files (with a line when
  /// bytes were freed). The bytes freed.
  std::uint64_t purge_if_requested(std::string_view cid, const std::filesystem::path& account,
                                   PartWriterRegistry& writers, p2p::Instant now);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, p2p::Instant, std::less<>> requested_;
};

/// A command's purge: each valid content id recorded for purge and cancel, and its files deleted
/// now: those of a download a lane holds (running in either lane, or held by the express lane
/// while it prepares it) only through its part writer, which from then on takes no chunk of it,
/// and once the writer has deleted them, so that the user sees them gone when the command
/// answers; the lane still preparing one without a writer deletes them as it lets go. The bytes
/// freed now. Blocking.
std::uint64_t cancel_downloads_matching(PurgeRequests& purges, CidSet& cancels, const CidSet& downloading,
                                        const CidSet& express,
                                        const std::filesystem::path& account, const std::vector<std::string>& cids,
                                        PartWriterRegistry& writers, p2p::Instant now);

}  // namespace corvetail::app::downloads
