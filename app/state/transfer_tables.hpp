#pragma once
// The tables behind the interface's transfer views: the user's uploads in progress (the media
// commands add and remove entries, the uploader raises each entry's sent counter) and the
// download scheduler's board of running downloads with the lengths of its two waiting queues.
// Both are read twice a second by the transfer feeds, which copy what they need and let go; the
// board also by the downloads overview. Beside the running downloads the board lists those a lane
// began and set aside, to take up again by itself, so that the user sees and may stop them too:
// each says what it waits for, and those the not-found park holds are nobody's lane's until a
// lane takes them in again. The board keeps the figures of the last downloads that left it (at
// most 1024, the earliest to leave forgotten first), for a video whose HLS pieces come after its
// own download ended: its row stands for them with what its own file holds.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/transfer_records.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

class CidSet;
class KeptFromBackground;
class HlsSegmentOwners;

struct UploadEntry {
  std::string upload_id;
  std::string filename;
  std::string mime_type;
  /// Shared with the uploader, which raises it as bytes go out.
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::uint64_t bytes_total = 0;
  /// Set by `cancel_upload`; the send stops at its next check point.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  /// The previous speed measurement: when, and how many bytes had gone by then.
  struct SpeedSample {
    p2p::Instant at{};
    std::uint64_t bytes = 0;
  };
  std::shared_ptr<std::mutex> sample_mutex = std::make_shared<std::mutex>();
  std::shared_ptr<SpeedSample> sample = std::make_shared<SpeedSample>();
};

class UploadTable {
 public:
  /// A new entry replaces one of the same id.
  void add(UploadEntry entry);
  void remove(const std::string& upload_id);
  /// The entries in the table's order (by upload id); the copies share counters and samples.
  std::vector<UploadEntry> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, UploadEntry> entries_;
};

/// What a download set aside waits for before it runs again by itself.
enum class Awaits : std::uint8_t {
  /// Its lane's queue, its retry's backoff, or the lane it was handed to.
  Turn = 0,
  /// The provider search started when nobody near held it.
  Search = 1,
  /// Parked: nobody was found holding it (a provider found or a new peer lifts it).
  Source = 2,
  /// Parked for a while after repeated failures (its time, a network change or a new peer).
  Pause = 3,
  /// An unmetered network: a video the user abandoned is not fetched on a metered one.
  Unmetered = 4,
  /// Its retry, after none of its holders could be reached (gone, or the link cut): nobody has it
  /// now, as the interface reads it ("source"), though no park holds it.
  Holder = 5,
};

/// "turn", "search", "source" (Source and Holder), "pause", "unmetered": the names the interface
/// reads.
std::string_view awaits_name(Awaits awaits);

/// One download as the scheduler describes it.
struct RunningDownload {
  std::string lane;
  std::string mime_type;
  std::uint64_t bytes_received = 0;
  std::uint64_t total_size = 0;
  /// Begun and set aside, with what was known of it then: taken up again by itself.
  bool waiting = false;
  /// While waiting, what for. A running one whose holders are gone waits too, for one (Search,
  /// then Source once a rescue found nobody); Turn says it fetches.
  Awaits awaits = Awaits::Turn;
  bool operator==(const RunningDownload&) const = default;
  /// Waiting while the not-found park holds it, not a lane.
  bool parked() const { return waiting && (awaits == Awaits::Source || awaits == Awaits::Pause); }
};

/// The downloads whose figures the board keeps once they left it, at most.
inline constexpr std::size_t kLeftFiguresKept = 1024;

class ActiveDownloadBoard {
 public:
  void set(const std::string& cid, RunningDownload download);
  void remove(const std::string& cid);
  /// Takes out the entry while it is a waiting one a lane holds: a lane that took the download up
  /// meanwhile keeps its running entry, and the not-found park its parked one.
  void remove_waiting(const std::string& cid);
  /// Takes out the entry while it is still `seen`: whoever changed it meanwhile keeps it.
  void remove_if_unchanged(const std::string& cid, const RunningDownload& seen);
  /// The entry while it is a waiting one.
  std::optional<RunningDownload> waiting_entry(const std::string& cid) const;
  /// The entry, waiting or running.
  std::optional<RunningDownload> entry(const std::string& cid) const;
  /// Content id -> download, ordered by content id, the waiting ones too.
  std::map<std::string, RunningDownload> running() const;
  /// Whether a lane is fetching the object now (not merely holding it for later).
  bool fetching(const std::string& cid) const;
  /// The downloads the interface lists, running or waiting, ordered by content id: none the
  /// user stopped or a clean-up removed, from the moment it is marked (`stopped`), though the
  /// lane holding it takes it off this board only when it next looks at it (seconds later, after
  /// a preparation or a wait for chunks). The HLS pieces of a known video (`pieces`) are listed
  /// under it, not on their own: the video in their place when it has no entry of its own, with
  /// the figures its own entry had when it left the board (none when it never had any: the
  /// pieces' are not the video's), running while any of them runs, else waiting for what the
  /// soonest of them waits for; nothing of them once the video is whole here, nor while its whole
  /// file is being checked (`verifying`), its own row gone by then.
  std::vector<ActiveDownload> shown(const KeptFromBackground& stopped, const HlsSegmentOwners& pieces,
                                    const CidSet& verifying) const;

  /// Waiting downloads of each lane; readable without the board's lock.
  std::atomic<std::uint64_t> express_queued{0};
  std::atomic<std::uint64_t> background_queued{0};

 private:
  /// What a download's entry said of it when it left the board.
  struct LeftFigures {
    std::string mime_type;
    std::uint64_t bytes_received = 0;
    std::uint64_t total_size = 0;
    /// When it left, in the order of leaving: the earliest goes first.
    std::uint64_t order = 0;
  };
  /// The entry of `cid` leaves the board: its figures are kept, when it had a size.
  void left_locked(const std::string& cid, const RunningDownload& entry);

  mutable std::mutex mutex_;
  std::map<std::string, RunningDownload> running_;
  std::map<std::string, LeftFigures> left_;
  std::map<std::uint64_t, std::string> left_order_;
  std::uint64_t leaving_ = 0;
};

}  // namespace corvetail::app
