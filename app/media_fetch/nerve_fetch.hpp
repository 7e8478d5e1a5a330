#pragma once
// The Nerve fallback for one media object: when peers did not bring it, the whole object is
// asked of each Nerve node of "nerve_nodes.txt" in turn (GET <node>/media/<cid>), in three
// passes 0 s, 5 s and 15 s apart. The body is hashed while it streams into a temporary file and
// cut off past the object's size when its message gives one (else past 64 GiB); bytes that do
// not hash to the content id are dropped and the next node is asked; bytes the content filter
// blocks end the whole fetch. A verified object is kept by the node's save rule (its group
// folder with an index row, else media/<cid>), then the interface hears "media-ready" and the
// media server's waiters look again. Nothing is asked when the object is already present.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/content_filter/media_content_filter.hpp"
#include "app/records/interface_events.hpp"
#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/core/future.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {

inline constexpr std::uint64_t kNerveBodyCap = 64ull << 30;
inline constexpr std::chrono::seconds kNerveRequestLimit{60};

struct NerveFetch {
  std::filesystem::path data_folder;
  std::string cid;
  core::SqliteStorePtr store;
  std::shared_ptr<const swarm_task::MediaContentFilter> filter = std::make_shared<swarm_task::NoContentFilter>();
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  std::shared_ptr<p2p::TimerSource> timers;
};

/// The URL of the object on one node entry of the list: an entry that begins with "http" loses
/// its trailing "/", any other is a host and port behind "http://".
std::string nerve_media_url(std::string_view entry, std::string_view cid);

/// The fetch task; it ends stored, blocked, found present, or after its third pass.
p2p::BoxFuture<void> fetch_media_from_nerve(NerveFetch fetch);

inline constexpr std::chrono::seconds kThumbnailNerveDelay{5};

/// A received message's thumbnail that peers did not bring within 5 s, from the Nerve nodes.
p2p::BoxFuture<void> thumbnail_nerve_fallback(NerveFetch fetch);

}  // namespace corvetail::app
