/*
 * Answers lethe-query requests from the fragment table, the recorded media paths and the disk.
 * Questions about holding go through holds, with the media root looked up once per request and
 * passed in, while a shard listing reads the fragment table alone. A Notify passes a chain of
 * refusals before it is handed to `take_offer`, so an acknowledgement means queued, not stored.
 */
#include "app/downloads/lethe/lethe_answers.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/media/lethe_shards.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/lethe_fragments.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::downloads {

namespace lr = core::lethe_response;

// Fills in the clock and the settings cell when the caller left them unset, so the answers use
// both without checking. The store gets no default and is dereferenced directly, so it must be
// set.
LetheAnswers::LetheAnswers(LetheAnswerParts parts) : parts_(std::move(parts)) {
  if (!parts_.now_ns) parts_.now_ns = core::unix_now_ns;
  if (!parts_.settings) parts_.settings = std::make_shared<LetheSettingsCell>();
}

// Read once per request: a store error counts as no custom folder.
std::filesystem::path LetheAnswers::media_root() const {
  auto custom = core::get_config(*parts_.store, "media:custom_path");
  return core::media_dir(parts_.data_folder, custom ? *custom : std::nullopt);
}

// A fragment row answers at once; only then is the disk looked at, where a store error on the
// recorded path leaves the other places to look.
bool LetheAnswers::holds(const std::string& cid, const std::filesystem::path& root) const {
  if (core::has_lethe_fragment(*parts_.store, cid)) return true;
  auto recorded = core::get_media_path(*parts_.store, cid);
  return core::locate_media_file({parts_.data_folder, root, cid, recorded ? *recorded : std::nullopt}).has_value();
}

lr::HasCid LetheAnswers::answer(const p2p::PeerId& peer, const core::lethe_request::HasCid& asked) {
  const bool have = holds(asked.cid, media_root());
  if (have) spdlog::debug("[LETHE-QUERY] {} asked HasCid {} -> yes", peer.to_base58(), short_id(asked.cid, 16));
  return lr::HasCid{have, 0};
}

lr::ListByShardResp LetheAnswers::answer(const p2p::PeerId& peer, const core::lethe_request::ListByShard& asked) {
  const std::uint32_t n = std::min(asked.limit, kShardListingMax);
  lr::ListByShardResp page;
  // An empty page echoes the asker's own position, so the next request can continue from the same
  // point.
  page.next_since = asked.since;
  // The asked time is unsigned but the store takes a signed one; capping it at INT64_MAX keeps a
  // huge value from turning negative.
  auto rows = core::list_shard_fragments_since(*parts_.store, asked.shard_prefix, asked.shard_bits,
                                               static_cast<std::int64_t>(std::min<std::uint64_t>(asked.since, INT64_MAX)), n);
  if (!rows) {
    page.next_since = 0;
  } else {
    for (auto& row : *rows) page.cids.push_back(std::move(row.cid));
    // The last row's time becomes the next starting point. A negative time is raised to 0, as the
    // cast would otherwise make it a huge unsigned number.
    if (!rows->empty()) page.next_since = static_cast<std::uint64_t>(std::max<std::int64_t>(rows->back().stored_at, 0));
  }
  // Judged by page size alone: a limit of 5,000 is cut to 1,000, and exactly 1,000 rows set `more`
  // even if they are the last ones.
  page.more = page.cids.size() == n;
  spdlog::debug("[LETHE-QUERY] {} listed shard {}/{}b since {} → {} cids (more={})", peer.to_base58(),
                asked.shard_prefix, asked.shard_bits, asked.since, page.cids.size(), page.more);
  return page;
}

lr::HasCidsResp LetheAnswers::answer(const p2p::PeerId& peer, const core::lethe_request::HasCids& asked) {
  const auto root = media_root();
  lr::HasCidsResp answer;
  // One flag for each id in the order asked, duplicates included, so the asker can match them by
  // position.
  for (const auto& cid : asked.cids) answer.have.push_back(holds(cid, root));
  const auto held = std::count(answer.have.begin(), answer.have.end(), true);
  spdlog::debug("[LETHE-QUERY] {} batch HasCids {} -> {}/{} have", peer.to_base58(), asked.cids.size(), held,
                answer.have.size());
  return answer;
}

lr::AttestationResponse LetheAnswers::answer(const p2p::PeerId&, const core::lethe_request::AttestationQuery& asked) {
  const auto root = media_root();
  lr::AttestationResponse answer;
  // Without a key nothing can be signed, so the answer is empty even for ids that are held.
  if (!parts_.identity) return answer;
  for (const auto& cid : asked.cids) {
    if (holds(cid, root)) answer.attestations.push_back(core::sign_attestation(*parts_.identity, cid, parts_.now_ns()));
  }
  return answer;
}

// The settings are read once, so all the checks below judge the offer by the same values.
lr::NotifyAck LetheAnswers::answer(const p2p::PeerId& peer, const core::lethe_request::Notify& offer) {
  const auto settings = parts_.settings->get();
  if (!settings.enabled || !parts_.take_offer) return {false};
  // Zero bits means no shard filter. Otherwise one matching prefix is enough, and an empty prefix
  // list refuses every offer.
  if (settings.shard_bits > 0 &&
      std::none_of(settings.shard_prefixes.begin(), settings.shard_prefixes.end(), [&](const std::string& prefix) {
        return core::shard_prefix_matches(prefix, offer.cid, settings.shard_bits);
      })) {
    return {false};
  }
  // Only a fragment row counts here, unlike in holds: an object present just as a media file is
  // still accepted. An empty mime below becomes none, which lets the worker use the type the fetch
  // reports.
  if (core::has_lethe_fragment(*parts_.store, offer.cid)) return {false};
  // The offering node is the one to hear the attestation; the announced size is only learned
  // again from the object itself. A full ingest queue refuses: the offering node holds back
  // and offers again later.
  if (!parts_.take_offer(IngestRequest{peer, std::nullopt, offer.cid,
                                       offer.mime.empty() ? std::nullopt : std::optional<std::string>(offer.mime)})) {
    return {false};
  }
  // The budget limits only the log line; the offer is already queued and is acknowledged either
  // way.
  if (accepted_log_.allow(parts_.monotonic_now())) {
    spdlog::info("[LETHE-NOTIFY] accepted {} ({} bytes) from {}", short_id(offer.cid, 16), offer.size,
                 peer.to_base58());
  }
  return {true};
}

}  // namespace corvetail::app::downloads
