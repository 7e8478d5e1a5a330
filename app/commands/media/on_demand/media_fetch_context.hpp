#pragma once
// What the media commands' fetch work runs with: the application state (its store, identity,
// scheduler records and network queue), the road to the interface's events, and where tasks
// that outlive the caller are started. Copies share everything.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/records/interface_events.hpp"
#include "app/state/media/media_command_state.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

struct MediaFetchContext {
  AppState state;
  std::shared_ptr<InterfaceEvents> events = std::make_shared<NoInterfaceEvents>();
  /// Runs a task beside the caller: detached on the runtime in the node, kept by tests.
  std::function<void(p2p::BoxFuture<void>)> spawn;

  MediaCommandState& records() const { return *state.media_commands; }
  std::shared_ptr<DownloadLanes> lanes() const { return state.media_commands->lanes(); }
  p2p::Instant now() const { return state.timers->now(); }
};

/// The store, the account's data folder and the node's own peer, once start-up has them.
struct FetchAccount {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  p2p::PeerId own;
};
std::optional<FetchAccount> fetch_account(const AppState& state);

/// Whether the object's complete file is in the media folder (custom or default) or one of its
/// usual places; a store error counts as no setting or no recorded path. Blocking.
bool object_on_disk(core::SqliteStore& store, const std::filesystem::path& data_folder, std::string_view cid);

/// "media-ready" with the content id, and every media server wait woken.
void announce_media_ready(const MediaFetchContext& context, std::string_view cid);

/// The context of a command: spawned tasks run on the runtime the command runs on.
MediaFetchContext command_fetch_context(const AppState& state, std::shared_ptr<InterfaceEvents> events);

}  // namespace corvetail::app
