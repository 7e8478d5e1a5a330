/*
 * Turns a MediaServerSetup into a running server and derives the page's origin from the interface
 * address. start_media_server refuses a setup without wishes, works out the media folder and its
 * drive's disk cap, and fills one context that it moves into MediaServer::start as the last step.
 * The store, downloads and wishes put there are the same shared objects the caller holds.
 */
#include "app/media_server/media_server_setup.hpp"

#include "app/media_server/cushion.hpp"
#include "app/media_server/disk_cap.hpp"
#include "app/thumbnails/image_thumbnail.hpp"
#include "app/thumbnails/video_thumbnail.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {

std::string page_origin_of(const std::string& interface_address) {
  constexpr std::string_view kScheme = "http://";
  // Every address without this scheme, the empty one included, counts as the window's page.
  if (!interface_address.starts_with(kScheme)) return "corvetail://app";
  const auto path = interface_address.find('/', kScheme.size());
  return interface_address.substr(0, path);
}

Result<RunningMediaServer> start_media_server(MediaListener listener, MediaServerSetup setup) {
  if (!setup.wishes) return fail("el servidor de medios necesita quién traiga lo que no tiene");
  auto custom = core::get_config(*setup.store, "media:custom_path");
  const auto media_folder = core::media_dir(setup.data_folder, custom ? *custom : std::nullopt);
  const auto cap = resolve_disk_concurrency_cap(media_folder, *setup.store);

  RunningMediaServer running;
  // The base URL and the access key must be read before the listener is moved into the server.
  running.base_url = listener.base_url();
  running.wishes = setup.wishes;
  MediaServerContext context;
  context.access_key = listener.access_key();
  context.allowed_origin = std::move(setup.allowed_origin);
  context.clock = std::move(setup.clock);
  context.store = setup.store;
  context.data_folder = setup.data_folder;
  context.downloads = setup.downloads;
  context.pieces.data_folder = setup.data_folder;
  context.pieces.media_root = media_folder;
  context.pieces.store = setup.store;
  context.pieces.downloads = setup.downloads;
  context.pieces.peer_cache = setup.peer_cache;
  context.wishes = setup.wishes;
  context.cushion = std::make_shared<CushionTable>();
  // Without this test a null pointer would replace the instance the context makes by default.
  if (setup.player_activity) context.player_activity = std::move(setup.player_activity);
  context.make_thumbnail = [](const Bytes& plain, const std::string& type, int side, int quality) {
    const auto edge = static_cast<std::uint32_t>(side);
    const auto grade = static_cast<std::uint8_t>(quality);
    if (type.starts_with("video/")) return video_thumbnail_from_bytes("", plain, type, edge, grade);
    return make_image_thumbnail(plain, edge, grade);
  };
  // A cap of 0 would give a semaphore without permits, and a disk read that waits for one would
  // never start.
  context.disk_cap = std::max<std::uint32_t>(cap.cap, 1);
  context.disk_permits = std::make_shared<std::counting_semaphore<>>(context.disk_cap);
  if (setup.app_io != nullptr) {
    running.debug_fetch = std::make_shared<DebugFetchQueue>(*setup.app_io);
    // The callback holds the queue weakly, so the server does not keep it alive: once its owners
    // let go, lock() gives null and the offer answers false.
    context.queue_debug_fetch = [queue = std::weak_ptr(running.debug_fetch)](std::string cid) {
      auto alive = queue.lock();
      return alive && alive->offer(std::move(cid));
    };
  }
  auto server = MediaServer::start(std::move(listener), std::move(context));
  if (!server) return tl::unexpected(server.error());
  running.server = std::move(*server);
  return running;
}

}  // namespace corvetail::app
