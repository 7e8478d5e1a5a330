#pragma once
// Start-up of the local media server: the disk concurrency cap of the media folder's drive,
// the shared context, the server itself and the debug-fetch queue whose dispatcher runs on the
// application's runtime.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/media_server/debug_fetch_dispatcher.hpp"
#include "app/media_server/media_server.hpp"

namespace corvetail::app {

struct MediaServerSetup {
  core::SqliteStorePtr store;  ///< the media server's own handle
  std::filesystem::path data_folder;
  std::function<std::string()> allowed_origin;
  asio::io_context* app_io = nullptr;  ///< where the debug-fetch dispatcher runs
  std::shared_ptr<MediaDownloads> downloads = std::make_shared<MediaDownloads>();
  std::shared_ptr<MediaWishes> wishes;  ///< required: the fetches the server cannot make itself
  std::shared_ptr<MediaPeerCache> peer_cache;  ///< the node's; the server makes one when absent
  std::shared_ptr<p2p::TimerSource> clock;      ///< the server's own steady timers when absent
  std::shared_ptr<PlayerActivity> player_activity;  ///< the node's; the server keeps one when absent
};

struct RunningMediaServer {
  std::string base_url;
  std::shared_ptr<DebugFetchQueue> debug_fetch;
  std::shared_ptr<MediaWishes> wishes;
  std::unique_ptr<MediaServer> server;
};

/// Starts serving on `listener`; the base URL is the listener's.
Result<RunningMediaServer> start_media_server(MediaListener listener, MediaServerSetup setup);

/// The origin of the shell's page: "http://127.0.0.1:<port>" of the browser-mode address, or
/// the window's "corvetail://app" while no such address is set.
std::string page_origin_of(const std::string& interface_address);

}  // namespace corvetail::app
