#pragma once
// Single HLS pieces cut from a whole video file, sealed or plain, by reading only the byte
// ranges the piece needs. The layout of each video is kept in a process-wide cut cache within a
// byte budget; a video that could not be laid out is not tried again for 600 s.
// `cut_hls_piece` is blocking (file reads, store reads), for the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "app/media_server/segments/mp4_layout_index.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

inline constexpr std::uint64_t kCutCacheBudget = 33'554'432;
inline constexpr std::size_t kCutFailureNotes = 256;
inline constexpr auto kCutFailureLifetime = std::chrono::seconds(600);

struct CutPiece {
  bool is_init = false;
  std::size_t segment_index = 0;  ///< when not init
  Bytes plain;
  std::optional<Bytes> sealed;             ///< a sealed video's piece as published
  std::optional<std::string> key_hex;      ///< its media key
  std::uint64_t bytes_read = 0;            ///< from the whole file
  std::optional<std::uint64_t> index_size; ///< bytes of index read when this call built the layout
  /// "init" or "seg #N", for the log lines.
  std::string label() const;
};

struct CutFailure {
  std::string message;
  bool cid_mismatch = false;
};

/// Layouts of whole videos by video CID, with the failure notes and build locks.
class CutCache {
 public:
  explicit CutCache(std::shared_ptr<p2p::TimerSource> clock);

  struct Hit {
    bool is_init = false;
    std::size_t segment_index = 0;
    std::shared_ptr<const Mp4Layout> layout;
    std::optional<std::string> key_hex;
  };
  struct Miss {};
  using Lookup = std::variant<Hit, Miss, CutFailure>;

  Lookup lookup_cut(std::string_view video_cid, std::string_view piece_cid, p2p::Instant now);
  void note_cut_failure(std::string_view video_cid, std::string message, p2p::Instant now);
  void forget_cut_entry(std::string_view video_cid);
  std::uint64_t total() const;
  std::size_t entry_count() const;

 private:
  friend tl::expected<CutPiece, CutFailure> cut_hls_piece(CutCache&, core::SqliteStore&, std::string_view,
                                                          const std::filesystem::path&, std::string_view);
  struct Entry {
    std::string init_cid;
    std::vector<std::string> segment_cids;
    std::shared_ptr<const Mp4Layout> layout;
    std::optional<std::string> key_hex;
    std::uint64_t size = 0;
    std::uint64_t last_use = 0;
  };
  struct Note {
    p2p::Instant expiry;
    std::string text;
  };

  Lookup lookup_locked(std::string_view video_cid, std::string_view piece_cid, p2p::Instant now);
  void forget_locked(const std::string& video_cid);
  void store_entry(const std::string& video_cid, Entry entry);
  std::shared_ptr<std::mutex> build_lock_for(const std::string& video_cid);

  std::shared_ptr<p2p::TimerSource> clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::string, std::less<>> piece_index_;
  std::map<std::string, Note, std::less<>> notes_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> build_locks_;
  std::uint64_t total_ = 0;
  std::uint64_t use_counter_ = 0;
};

/// The piece `piece_cid` of the video `video_cid` whose whole file is at `path`, checked
/// against its CID; the failure text (and whether the cut gave another CID) otherwise.
tl::expected<CutPiece, CutFailure> cut_hls_piece(CutCache& cache, core::SqliteStore& store, std::string_view video_cid,
                                                 const std::filesystem::path& path, std::string_view piece_cid);

}  // namespace corvetail::app
