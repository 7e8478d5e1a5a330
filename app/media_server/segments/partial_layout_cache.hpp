#pragma once
// The layouts of videos being downloaded, by CID: computed once and kept for the run (at most
// 65), with a memo of why the last attempt gave none (bytes missing, or a failure retried after
// 600 s) and one computation per CID at a time. One log line per change of state.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/media_server/segments/hls_segments_context.hpp"
#include "app/media_server/segments/mp4_layout_index.hpp"

namespace corvetail::app {

inline constexpr std::size_t kLayoutCacheCap = 65;
inline constexpr std::size_t kLayoutMemoCap = 64;
inline constexpr auto kLayoutRetryAfter = std::chrono::seconds(600);

struct PartialLayout {
  std::optional<std::string> key_hex;  ///< the video's media key when it is sealed
  std::shared_ptr<const Mp4Layout> layout;
};

struct LayoutMemo {
  struct Waiting {
    std::vector<PlainRange> ranges;
  };
  struct Retry {
    std::string message;
    p2p::Instant retry_at;
  };
  bool sealed = false;
  std::variant<Waiting, Retry> state;
};

class PartialLayoutCache {
 public:
  std::shared_ptr<const Mp4Layout> layout_cache_get(std::string_view cid) const;
  void layout_cache_put(const std::string& cid, std::shared_ptr<const Mp4Layout> layout);
  std::shared_ptr<std::mutex> layout_lock_for(const std::string& cid);
  std::optional<LayoutMemo> memo(std::string_view cid) const;
  void forget_memo(std::string_view cid);
  /// Stores the memo (after dropping retries due at `now`, and emptying a table of more than
  /// 64); whether the CID's state changed.
  bool memo_changed(const std::string& cid, LayoutMemo memo, p2p::Instant now);
  std::size_t cached_count() const;

 private:
  mutable std::mutex cache_mutex_, memo_mutex_, locks_mutex_;
  std::map<std::string, std::shared_ptr<const Mp4Layout>, std::less<>> cache_;
  std::map<std::string, LayoutMemo, std::less<>> memos_;
  std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks_;
};

/// The video's stored media key when it is sealed.
std::optional<std::string> media_key_of(core::SqliteStore& store, std::string_view cid);

/// The layout of a video being downloaded, when it can be had now; nothing when no download of
/// it is under way, its index bytes are still missing (the seek router is asked for them) or it
/// failed lately. Blocking (file and store reads), for the blocking pool.
std::optional<PartialLayout> get_partial_layout(const HlsSegmentsContext& context, std::string_view cid);

}  // namespace corvetail::app
