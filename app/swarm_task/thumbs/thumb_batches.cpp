/*
 * Spreads a page's wanted thumbnails over connected peers and settles each chunk when its answer
 * or failure comes back. `send_page` claims ids in the shared request table and records every sent
 * chunk in `pending_` under its request id, which `handle_event` later uses to find it again. Ids
 * that bring no thumbnail either pass from a sibling to the Nerve nodes through `ask_next` or go
 * to the fallback queue. Claims have to be released before such a second asking, because the table
 * withholds ids that are still marked.
 */
#include "app/swarm_task/thumbs/thumb_batches.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "core/history/history_settings.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/inline_thumbs.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "core/store/thumb_misses.hpp"

namespace corvetail::app::swarm_task {
namespace {

using Exchanged = p2p::request_response::RequestResponseMessage<core::ThumbsSyncRequest, core::ThumbsSyncResponse>;

std::string base64(ByteView bytes) {
  // The encoded length counts the terminating zero that libsodium writes, so 3 bytes need 5
  // characters here and leave 4 after the pop.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

// The sizes add up to `cids.size()`, so `at` stops exactly at the end: 700 ids give chunks of 120,
// 500 and 80, in their original order.
std::vector<std::vector<std::string>> split_chunks(const std::vector<std::string>& cids) {
  std::vector<std::vector<std::string>> chunks;
  auto at = cids.begin();
  for (const auto size : thumb_chunk_sizes(cids.size())) {
    chunks.emplace_back(at, at + static_cast<std::ptrdiff_t>(size));
    at += static_cast<std::ptrdiff_t>(size);
  }
  return chunks;
}

}  // namespace

std::vector<std::size_t> thumb_chunk_sizes(std::size_t count) {
  std::vector<std::size_t> sizes;
  // Without this return an empty list would yield one chunk of size 0, and so an empty request.
  if (count == 0) return sizes;
  sizes.push_back(std::min(count, kFirstThumbChunk));
  // Each step subtracts the size just pushed: 1300 leaves 1180 after the first 120, then 680, then
  // 180, giving 120, 500, 500, 180.
  for (std::size_t left = count - sizes.front(); left > 0; left -= sizes.back()) {
    sizes.push_back(std::min(left, kThumbChunk));
  }
  return sizes;
}

std::string sibling_thumb_report(const p2p::PeerId& peer, std::size_t received, std::size_t asked,
                                 std::size_t missing, std::size_t candidates) {
  return fmt::format("[THUMB] hermano {} sirve {} de {} miniaturas; {} a los nerves ({} candidato(s) detrás)",
                     core::peer_short(peer), received, asked, missing, candidates);
}

// `swarm` is kept as a reference and must outlive this object. `store`, `timers` and `now_seconds`
// have no default in the parts, so the caller has to supply them; `ask_next` may stay empty.
ThumbBatches::ThumbBatches(ThumbBatchParts parts, Send send, const SwarmPort& swarm)
    : parts_(std::move(parts)), send_(std::move(send)), swarm_(swarm) {}

void ThumbBatches::send_page(command::RequestPageThumbs asked) {
  std::vector<p2p::PeerId> listed;
  std::ranges::copy_if(asked.siblings, std::back_inserter(listed), [&](const auto& peer) { return swarm_.is_connected(peer); });
  const bool from_sibling = !listed.empty();
  // The Nerve nodes are listed unfiltered, so that `no_target` can tell a candidate that is gone
  // from having had none at all.
  if (!from_sibling) listed = asked.nerves;
  std::vector<p2p::PeerId> targets;
  std::ranges::copy_if(listed, std::back_inserter(targets), [&](const auto& peer) { return swarm_.is_connected(peer); });
  // Claiming marks these ids as asked at once, so every path that then sends nothing must release
  // them.
  auto wanted = parts_.requests->claim(asked.cids, parts_.timers->now());
  if (wanted.empty()) {
    if (!asked.cids.empty()) {
      spdlog::info("[THUMB] Batch of {} thumbnails skipped: all already requested or received", asked.cids.size());
    }
    return;
  }
  if (targets.empty()) return no_target(listed, std::move(wanted));
  if (wanted.size() < asked.cids.size()) {
    spdlog::info("[THUMB] Batch trimmed {} → {} (rest already requested or received)", asked.cids.size(), wanted.size());
  }
  const auto chunks = split_chunks(wanted);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    // Chunks go round the targets in turn: 4 chunks over 3 peers go to peers 0, 1, 2 and 0 again.
    const auto& target = targets[k % targets.size()];
    const auto id = send_(target, core::ThumbsSyncRequest{asked.group_id, chunks[k]});
    // Only a sibling's chunk keeps the Nerve nodes as next candidates; with an empty list and
    // `from_sibling` false, misses go to the fallback queue instead.
    pending_.insert_or_assign(id, Pending{asked.group_id, chunks[k], from_sibling ? asked.nerves : std::vector<p2p::PeerId>{},
                                                from_sibling});
  }
  const std::string behind = from_sibling ? fmt::format(" (hermano; detrás {} nerve(s))", asked.nerves.size()) : "";
  spdlog::info("[THUMB] Batch of {} thumbnails split into {} chunk(s) across {} peer(s){}", wanted.size(), chunks.size(),
               targets.size(), behind);
}

void ThumbBatches::no_target(const std::vector<p2p::PeerId>& listed, std::vector<std::string> wanted) {
  // Nothing was sent, so the claim is undone; otherwise the next page would skip these ids for the
  // whole asked period.
  parts_.requests->release(wanted);
  if (listed.size() == 1) {
    spdlog::info("[THUMB] Candidate {} gone before batch; {} thumbnails straight to V2", listed.front().to_base58(),
                 wanted.size());
    // A lone candidate is still named as the source although it is not connected now; with
    // several, no single peer could be chosen and the ids wait for a later page.
    for (auto& cid : wanted) (void)parts_.fallback->offer({listed.front(), std::move(cid)});
  } else if (listed.size() > 1) {
    spdlog::info("[THUMB] No connected candidates for batch of {}; dropping (will retry)", wanted.size());
  } else {
    spdlog::debug("[THUMB] Batch of {} thumbnails dropped: no candidates", wanted.size());
  }
}

void ThumbBatches::handle_event(core::ThumbsSyncEvent& event) {
  using Event = core::ThumbsSyncEvent;
  if (auto* message = std::get_if<Event::Message>(&event.value)) {
    if (auto* response = std::get_if<Exchanged::Response>(&message->message.value)) {
      on_response(message->peer, response->request_id.value, std::move(response->response));
    }
  } else if (auto* failure = std::get_if<Event::OutboundFailure>(&event.value)) {
    on_failure(failure->peer, failure->request_id.value, failure->error.debug());
  }
}

void ThumbBatches::on_response(const p2p::PeerId& peer, std::uint64_t request, core::ThumbsSyncResponse response) {
  auto found = pending_.find(request);
  // An id no longer pending was already settled, so a second event for it changes nothing.
  if (found == pending_.end()) return;
  auto batch = std::move(found->second);
  pending_.erase(found);
  std::set<std::string> received;
  std::vector<std::string> received_order;
  auto filled = nlohmann::json::array();
  for (const auto& item : response) {
    // An empty item counts as not served: its id stays out of `received` and ends up among the
    // missing.
    if (item.data.empty()) continue;
    auto rows = core::fill_message_thumb(*parts_.store, item.cid, item.data);  // an error counts as 0 rows
    // The set answers lookups and drops repeats, while the vector keeps the order of the answer
    // for the table and the counts.
    if (received.insert(item.cid).second) received_order.push_back(item.cid);
    // The interface hears only of thumbnails that changed a stored row, but one that changed none
    // still counts as received.
    if (rows && *rows > 0) filled.push_back({{"cid", item.cid}, {"b64", base64(item.data)}});
  }
  if (!filled.empty()) parts_.events->emit("thumbs-batch", nlohmann::json{{"thumbs", filled}}.dump());
  std::vector<std::string> missing;
  std::ranges::copy_if(batch.cids, std::back_inserter(missing), [&](const auto& cid) { return !received.contains(cid); });
  const auto now = parts_.timers->now();
  if (batch.from_sibling) {
    // A sibling's misses are not the network's: the Nerve nodes are asked next.
    parts_.requests->mark_outcomes(received_order, {}, now);
    // Releasing must come before `ask_next`: ids left marked as asked would be skipped when the
    // Nerve nodes' batch claims them.
    parts_.requests->release(missing);
    spdlog::info("{}", sibling_thumb_report(peer, received_order.size(), batch.cids.size(), missing.size(),
                                            batch.candidates.size()));
    if (!missing.empty() && parts_.ask_next) parts_.ask_next(batch.candidates, batch.group_id, std::move(missing));
    return;
  }
  // Here a miss is remembered, so pages opened in the next minutes do not ask for it again while
  // the fallback tries.
  parts_.requests->mark_outcomes(received_order, missing, now);
  if (!missing.empty()) {
    (void)core::note_thumb_miss(*parts_.store, missing, parts_.now_seconds());
    fall_back(peer, missing);
  }
  spdlog::info("[THUMB] Batch from {}: {}/{} thumbnails inlined, {} fell back to V2", peer.to_base58(),
               received_order.size(), batch.cids.size(), missing.size());
}

void ThumbBatches::fall_back(const p2p::PeerId& peer, const std::vector<std::string>& missing) {
  auto& store = *parts_.store;
  auto custom = core::get_config(store, "media:custom_path");  // an error counts as absent
  const auto root = core::media_dir(parts_.data_folder, custom ? *custom : std::nullopt);
  for (const auto& cid : missing) {
    // A failed path lookup is treated like an unknown path, and the disk check then goes by the
    // folder and the id.
    auto relative = core::get_media_path(store, cid);
    if (core::media_exists({parts_.data_folder, root, cid, relative ? *relative : std::nullopt})) continue;
    (void)parts_.fallback->offer({peer, cid});
  }
}

void ThumbBatches::on_failure(const p2p::PeerId& peer, std::uint64_t request, const std::string& failure) {
  auto found = pending_.find(request);
  if (found == pending_.end()) return;
  auto batch = std::move(found->second);
  pending_.erase(found);
  // A failure says nothing about which thumbnails the peer has, so the ids are freed rather than
  // marked missing.
  parts_.requests->release(batch.cids);
  if (batch.from_sibling) {
    spdlog::info("[THUMB] hermano {} no contesta ({}): {} miniaturas a los nerves ({} candidato(s) detrás)",
                 core::peer_short(peer), failure, batch.cids.size(), batch.candidates.size());
    if (parts_.ask_next) parts_.ask_next(batch.candidates, batch.group_id, std::move(batch.cids));
    return;
  }
  spdlog::info("[THUMB] Batch to {} failed ({}); {} thumbnails fall back to V2", peer.to_base58(), failure,
               batch.cids.size());
  // The peer that failed is asked again, this time one object at a time through the queue.
  for (auto& cid : batch.cids) (void)parts_.fallback->offer({peer, std::move(cid)});
}

}  // namespace corvetail::app::swarm_task
