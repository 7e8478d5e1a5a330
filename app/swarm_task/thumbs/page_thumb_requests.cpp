/*
 * Builds the tasks that put thumbnail requests on the command queue. A page's batch is queued as
 * given, without looking at the disk, while the request to a single peer first drops what is
 * already stored. The public functions box the coroutines of the unnamed namespace, and
 * `PageThumbServices` reaches the batch through `page_thumb_request`, which refuses one without
 * candidates. The outcome of queueing is discarded, so a finished task does not tell its caller
 * whether the command got in.
 */
#include "app/swarm_task/thumbs/page_thumb_requests.hpp"

#include <spdlog/spdlog.h>

#include "app/network_queues/queue_command.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::swarm_task {
namespace {

// The parameters are taken by value so that the coroutine's frame owns them; references could
// dangle once the caller has returned.
p2p::Task<void> page_batch(SwarmCommandSender commands, std::vector<p2p::PeerId> siblings,
                           std::vector<p2p::PeerId> nerves, std::string group_id, std::vector<std::string> cids) {
  const std::string first = siblings.empty() ? "" : fmt::format(" ({} hermano(s) primero)", siblings.size());
  // Logged before the lists are moved into the command. Two siblings and three nerves read as 5
  // candidates, with the 2 siblings noted as first.
  spdlog::info("[THUMB] page thumbs: requesting batch of {} from {} candidate(s){}", cids.size(),
               siblings.size() + nerves.size(), first);
  auto queued = queue_command(std::move(commands), SwarmCommand{command::RequestPageThumbs{
                                                       std::move(group_id), std::move(cids), std::move(siblings),
                                                       std::move(nerves)}});
  (void)co_await std::move(queued);
}

// Keeps the order of `cids`, and an id listed twice and not stored comes back twice. It reads the
// store and the disk, so it is run on the blocking pool.
std::vector<std::string> not_stored(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                    const std::vector<std::string>& cids) {
  auto custom = core::get_config(store, "media:custom_path");  // an error counts as unset
  const auto root = core::media_dir(data_folder, custom ? *custom : std::nullopt);
  std::vector<std::string> missing;
  for (const auto& cid : cids) {
    auto relative = core::get_media_path(store, cid);  // an error counts as none
    // A missing index path does not by itself make the object missing: `media_exists` still
    // decides, with no relative path to go by.
    if (!core::media_exists({data_folder, root, cid, relative ? *relative : std::nullopt})) missing.push_back(cid);
  }
  return missing;
}

p2p::Task<void> missing_thumbs(SwarmCommandSender commands, core::SqliteStorePtr store,
                               std::filesystem::path data_folder, std::vector<std::string> cids, p2p::PeerId peer) {
  // The job works on its own copies of the store pointer, folder and ids, and `cids` is not needed
  // here again. The empty list at the end stands in for a failed check, so a failure ends like a
  // page with nothing missing.
  auto checking = on_blocking_pool<std::vector<std::string>>(
      [store, data_folder, cids] { return not_stored(*store, data_folder, cids); }, {});
  auto missing = co_await std::move(checking);
  // No command is queued for an empty list.
  if (missing.empty()) co_return;
  auto queued = queue_command(std::move(commands), SwarmCommand{command::RequestMediaFromPeer{std::move(peer), std::move(missing)}});
  (void)co_await std::move(queued);
}

}  // namespace

p2p::BoxFuture<void> page_thumbs_task(SwarmCommandSender commands, std::vector<p2p::PeerId> siblings,
                                      std::vector<p2p::PeerId> nerves, std::string group_id,
                                      std::vector<std::string> cids) {
  return p2p::boxed(page_batch(std::move(commands), std::move(siblings), std::move(nerves), std::move(group_id),
                               std::move(cids)));
}

std::optional<p2p::BoxFuture<void>> page_thumb_request(SwarmCommandSender commands, std::vector<p2p::PeerId> siblings,
                                                       std::vector<p2p::PeerId> nerves, std::string group_id,
                                                       std::vector<std::string> cids) {
  // Either list alone is enough to go on; only when both are empty is there nobody to ask.
  if (siblings.empty() && nerves.empty()) {
    spdlog::debug("[THUMB] lote de {} miniaturas sin candidatos (ningún nerve conocido)", cids.size());
    return std::nullopt;
  }
  return page_thumbs_task(std::move(commands), std::move(siblings), std::move(nerves), std::move(group_id),
                          std::move(cids));
}

p2p::BoxFuture<void> missing_thumbs_task(SwarmCommandSender commands, core::SqliteStorePtr store,
                                         std::filesystem::path data_folder, std::vector<std::string> cids,
                                         p2p::PeerId peer) {
  return p2p::boxed(missing_thumbs(std::move(commands), std::move(store), std::move(data_folder), std::move(cids),
                                   std::move(peer)));
}

p2p::BoxFuture<void> PageThumbServices::request_page_thumbs(std::vector<p2p::PeerId> siblings,
                                                            std::vector<p2p::PeerId> nerves, std::string group_id,
                                                            std::vector<std::string> thumb_cids) {
  // `commands_` is copied rather than moved, because the service must be able to queue later
  // batches too.
  auto task = page_thumb_request(commands_, std::move(siblings), std::move(nerves), std::move(group_id),
                                 std::move(thumb_cids));
  if (task) return std::move(*task);
  // Without candidates the caller still gets a future it can await; this one is ready at the first
  // poll and queues nothing.
  return p2p::make_future<void>([](p2p::Context&) -> p2p::Poll<void> { return p2p::ready; });
}

}  // namespace corvetail::app::swarm_task
