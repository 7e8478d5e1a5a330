/*
 * Builds the context and the account facts that the fetch code runs on, and answers whether an
 * object is complete on disk. A command makes its context on its own runtime thread; the spawn
 * function in it then serves tasks that outlive the command.
 */
#include "app/commands/media/on_demand/media_fetch_context.hpp"

#include "app/downloads/download_parts.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/records/json_writer.hpp"
#include "app/runtime/runtime.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {

std::optional<FetchAccount> fetch_account(const AppState& state) {
  auto store = state.store_cell->get();
  auto running = state.account->running();
  // Both are needed: an open store without a running account still counts as not ready.
  if (!store || !running) return std::nullopt;
  return FetchAccount{std::move(store), running->account_folder, running->peer_id};
}

bool object_on_disk(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid) {
  auto custom = core::get_config(store, "media:custom_path");
  auto relative = core::get_media_path(store, cid);
  return core::media_exists(core::MediaLookup{data_folder,
                                              core::media_dir(data_folder, custom ? *custom : std::nullopt),
                                              std::string(cid), relative ? *relative : std::nullopt});
}

void announce_media_ready(const MediaFetchContext& context, std::string_view cid) {
  context.events->emit("media-ready", to_json(cid));
  wake_arrival_waiters_now();
}

MediaFetchContext command_fetch_context(const AppState& state, std::shared_ptr<InterfaceEvents> events) {
  MediaFetchContext context{state, std::move(events), {}};
  // Read now, on the command's thread, because spawn may be called later from a thread with
  // another runtime or none. The pointer is not owned, so the runtime must outlive any call of
  // spawn.
  asio::io_context* runtime = current_runtime();
  context.spawn = [runtime, downloads = state.downloads](p2p::BoxFuture<void> task) {
    if (runtime) {
      p2p::spawn(*runtime, std::move(task));
    } else {
      // With no runtime on the calling thread, the downloads' own spawner takes the task.
      downloads->spawner->spawn(std::move(task));
    }
  };
  return context;
}

}  // namespace corvetail::app
