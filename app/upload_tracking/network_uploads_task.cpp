/*
 * Runs an endless loop that turns storage nodes' answers into confirmed copies and publishes
 * upload progress. Saved files are tracked again before the first tick; each active tick then
 * confirms, measures, computes the rate, builds the views, saves what changed and spawns node
 * checks, in that order. A check runs beside the loop and reports back only through the shared
 * table of confirmed copies, which a later tick reads. The set of nodes under check, also shared,
 * keeps a second check of the same node from starting.
 */
#include "app/upload_tracking/network_uploads_task.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/program/log_text.hpp"
#include "app/upload_tracking/upload_rate_meter.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/lethe_confirmations.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_messages.hpp"
#include "core/store/settings.hpp"
#include "core/store/store_clock.hpp"

namespace corvetail::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using swarm_task::truncate_utf8;

constexpr auto kTickPeriod = milliseconds(500);
constexpr auto kLongestTick = seconds(2);
constexpr auto kReviewPeriod = seconds(30);
constexpr auto kRateSavePeriod = seconds(60);
constexpr std::size_t kCheckBatch = 500;
constexpr double kWholeShare = 0.98;
constexpr const char* kPendingKey = "net-uploads:pending";
constexpr const char* kRateKey = "net-uploads:rate_bps";

std::uint64_t unix_ms_now() {
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number, so
  // it becomes 0.
  const auto ms = std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// A value computed by a job of `parts.blocking`; `if_lost` when the job never ran to its end.
template <class T>
p2p::Task<T> off_runtime(NetworkUploadsParts::Blocking blocking, std::function<T()> job, T if_lost) {
  // The slot is shared with the job, so a job still running after this coroutine is destroyed
  // writes to live memory. It stays empty until the job has returned a value.
  auto result = std::make_shared<std::optional<T>>();
  auto done = blocking([result, job = std::move(job)] { *result = job(); });
  co_await std::move(done);
  co_return result->has_value() ? std::move(**result) : std::move(if_lost);
}

std::vector<SavedUpload> reload_pending(core::SqliteStore& store, const std::filesystem::path& data_folder) {
  auto text = core::get_config(store, kPendingKey);
  // A failed read and an absent key are treated alike: there is nothing to resume.
  if (!text || !*text) return {};
  auto saved = parse_saved_uploads(**text);
  std::erase_if(saved,
                [&](const SavedUpload& item) { return !still_own_and_whole(store, data_folder, item.cid, item.total); });
  return saved;
}

// The pending files that are no longer the user's own or whole on disk.
std::vector<std::string> gone_files(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                    const std::vector<std::pair<std::string, std::uint64_t>>& pending) {
  std::vector<std::string> gone;
  for (const auto& [cid, total] : pending) {
    if (!still_own_and_whole(store, data_folder, cid, total)) gone.push_back(cid);
  }
  return gone;
}

std::optional<double> saved_rate(core::SqliteStore& store) {
  auto text = core::get_config(store, kRateKey);
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const double rate = std::strtod((*text)->c_str(), &end);
  // The whole text must be one finite number: "12.5" passes, while an empty text, "12.5x", "inf"
  // and "nan" give none. Zero and negative numbers get through here and are sorted out by the
  // caller.
  if (end == (*text)->c_str() || *end != '\0' || !std::isfinite(rate)) return std::nullopt;
  return rate;
}

void save_pending(core::SqliteStore& store, const std::vector<SavedUpload>& saved) {
  // An empty list removes the key instead of storing "[]"; the reload reads a missing key as
  // nothing pending.
  auto done = saved.empty() ? core::delete_config(store, kPendingKey)
                            : core::set_config(store, kPendingKey, saved_uploads_json(saved));
  if (!done) spdlog::warn("[SUBIDA] la lista de lo pendiente no se guardó: {}", done.error().message);
}

/// The rate as it is kept, and when it was last written.
struct RateMemory {
  std::optional<double> persisted;
  std::optional<p2p::Instant> saved_at;

  /// Whether the rate is to be written: it moved by more than a fifth, and the last write is a
  /// minute old. Taking it counts as the write.
  bool take_save(double rate, p2p::Instant now) {
    // With 1000 persisted, 1150 stays put (150 is not above 200) and 1250 counts as moved (250
    // is). With nothing persisted, the first rate counts as moved.
    const bool moved = !persisted || std::abs(rate - *persisted) > 0.2 * *persisted;
    // The time of the last write starts out empty, so the first change after launch need not wait
    // a minute.
    const bool allowed = !saved_at || now - *saved_at >= kRateSavePeriod;
    if (!moved || !allowed) return false;
    persisted = rate;
    saved_at = now;
    return true;
  }
};

}  // namespace

bool still_own_and_whole(core::SqliteStore& store, const std::filesystem::path& data_folder, const std::string& cid,
                         std::uint64_t total) {
  if (!core::get_media_file_info(store, cid)) return false;
  // A setting or path that cannot be read is passed on as absent, so the lookup still runs with
  // what remains.
  auto custom = core::get_config(store, "media:custom_path");
  auto relative = core::get_media_path(store, cid);
  const auto file = core::locate_media_file(core::MediaLookup{
      data_folder, core::media_dir(data_folder, custom ? *custom : std::nullopt), cid,
      relative ? *relative : std::nullopt});
  if (!file) return false;
  std::error_code error;
  // The error code form keeps a file that vanishes after the lookup from throwing; it then counts
  // as not whole.
  const auto size = std::filesystem::file_size(*file, error);
  if (error) return false;
  // For a total of 1,000,000 bytes, a file of 980,000 passes and one of 979,999 does not. A total
  // of 0 accepts a file of any size.
  return static_cast<double>(size) >= static_cast<double>(total) * kWholeShare;
}

std::string saved_uploads_json(const std::vector<SavedUpload>& saved) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : saved) {
    nlohmann::ordered_json entry;
    entry["cid"] = item.cid;
    entry["mime"] = item.mime;
    entry["total"] = item.total;
    entry["added_ms"] = item.added_ms;
    list.push_back(std::move(entry));
  }
  return list.dump();
}

std::vector<SavedUpload> parse_saved_uploads(std::string_view text) {
  // Exceptions are switched off, so broken text comes back as a discarded value and ends as an
  // empty list.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return {};
  std::vector<SavedUpload> saved;
  for (const auto& item : parsed) {
    // The integer checks refuse -1 and 1.5, so the conversions below cannot wrap or truncate. The
    // type of each field is tested only after its presence, because indexing a missing key of a
    // const JSON object is not allowed.
    const bool well_formed = item.is_object() && item.contains("cid") && item["cid"].is_string() &&
                             item.contains("mime") && item["mime"].is_string() && item.contains("total") &&
                             item["total"].is_number_unsigned() && item.contains("added_ms") &&
                             item["added_ms"].is_number_unsigned();
    // One malformed entry discards the entire list, including the entries already read.
    if (!well_formed) return {};
    saved.push_back({item["cid"].get<std::string>(), item["mime"].get<std::string>(),
                     item["total"].get<std::uint64_t>(), item["added_ms"].get<std::uint64_t>()});
  }
  return saved;
}

p2p::Task<void> check_node_copies(NetworkUploadsParts parts, p2p::PeerId node, std::vector<std::string> cids,
                                  std::shared_ptr<SharedPeerSet> under_check) {
  std::vector<std::string> shown;
  std::vector<std::string> changed;
  // Without a way to test a claim (no account open) no yes could count: nothing is asked.
  bool failed = !parts.shows_copy || parts.refuted->held_out(node, parts.timers->now());
  // 1200 ids go out as questions of 500, 500 and 200. A failed test ends both loops through the
  // flag in their conditions.
  for (std::size_t first = 0; !failed && first < cids.size(); first += kCheckBatch) {
    std::vector<std::string> batch(cids.begin() + first,
                                   cids.begin() + std::min(cids.size(), first + kCheckBatch));
    auto asking = parts.has_cids(batch, node);
    auto flags = co_await std::move(asking);
    // Silence to a question is not a failed test: copies shown in earlier batches still count
    // below.
    if (!flags) break;
    for (std::size_t i = 0; !failed && i < batch.size(); ++i) {
      // Flags missing at the end count as "not held".
      if (i >= flags->size() || (*flags)[i] != 1 || parts.confirmed->contains(node, batch[i])) continue;
      auto testing = parts.shows_copy(node, batch[i]);
      const auto check = co_await std::move(testing);
      if (check == CopyCheck::Refuted) {
        // The hold starts when the test fails, not when the check began, since the awaits in
        // between can take long.
        parts.refuted->hold_out(node, parts.timers->now() + kRefutedHold, parts.timers->now());
        spdlog::warn("[SUBIDA] {} dice tener {} y no lo muestra: no cuenta como copia", node.to_base58(),
                     truncate_utf8(batch[i], 16));
      }
      failed = check == CopyCheck::Refuted || check == CopyCheck::Unanswered;
      if (check == CopyCheck::Shown) shown.push_back(batch[i]);
    }
  }
  // A node that failed a test answers for none of its claims of the check.
  for (const auto& cid : failed ? std::vector<std::string>{} : shown) {
    // Only a pair the table accepts as new goes into the list, so a copy confirmed meanwhile
    // causes no second event or store record.
    if (parts.confirmed->insert(node, cid)) changed.push_back(cid);
  }
  // The loops above end by break or by flag, never by returning, so the failed and held-out cases
  // also release the node here. Without this the loop would not check it again.
  under_check->erase(node);
  if (changed.empty()) co_return;
  const auto confirmed_at = parts.timers->now();
  for (const auto& cid : changed) parts.backup_events->note(cid, confirmed_at);
  parts.emit("backup-updated", fmt::format(R"({{"changes":{}}})", changed.size()));
  // The job owns its copies of the ids and the node's text and shares the store, so it depends on
  // nothing in this coroutine's frame.
  auto recording = parts.blocking([store = parts.store, node_text = node.to_base58(), changed] {
    const auto now = core::store_now_seconds();
    for (const auto& cid : changed) {
      (void)core::upsert_lethe_confirmation(*store, node_text, cid, now);
      spdlog::info("[SUBIDA] {} ya tiene copia en un nodo", truncate_utf8(cid, 16));
    }
  });
  co_await std::move(recording);
}

p2p::Task<void> run_network_uploads(NetworkUploadsParts parts) {
  const auto store = parts.store;
  const auto data_folder = parts.data_folder;
  auto reloading = off_runtime<std::vector<SavedUpload>>(
      parts.blocking, [store, data_folder] { return reload_pending(*store, data_folder); }, {});
  const auto reloaded = co_await std::move(reloading);
  if (!reloaded.empty()) {
    spdlog::info("[SUBIDA] {} archivo(s) propio(s) aún sin copia en un nodo, recargados de la sesión anterior",
                 reloaded.size());
  }
  // Tracking comes before the first tick, so the first list the loop saves already takes the
  // reloaded files into account.
  for (const auto& item : reloaded) parts.uploads->track_upload(item.cid, item.mime, item.total, item.added_ms);
  auto reading_rate =
      off_runtime<std::optional<double>>(parts.blocking, [store] { return saved_rate(*store); }, std::nullopt);
  const auto loaded_rate = co_await std::move(reading_rate);
  // A stored rate of zero or less is withheld from the meter, which then starts with no rate. The
  // memory below still gets the raw value, as it must compare against what the store holds.
  UploadRateMeter meter(loaded_rate && *loaded_rate > 0 ? loaded_rate : std::nullopt);
  RateMemory rate_memory{loaded_rate, std::nullopt};
  std::optional<UploadsSnapshot> last;
  std::uint32_t rev = 0;
  auto last_tick = parts.timers->now();
  auto last_review = last_tick;
  // Shared with the spawned checks, which can run on past the tick that started them.
  auto under_check = std::make_shared<SharedPeerSet>();
  for (;;) {
    auto period = parts.timers->sleep(kTickPeriod);
    co_await std::move(period);
    const auto now = parts.timers->now();
    // After a long pause, such as a ten-minute sleep of the machine, the step counts as 2 s.
    // Otherwise the whole pause would enter the rate as sending time and push it towards zero.
    const auto dt = std::min<p2p::Duration>(now - last_tick, kLongestTick);
    last_tick = now;
    // Idle: nothing tracked and nothing left on screen.
    if (parts.uploads->uploads_empty() && (!last || last->items.empty())) continue;
    // Idle ticks never get here, so the first active tick after 30 quiet seconds reviews at once.
    if (now - last_review >= kReviewPeriod) {
      last_review = now;
      auto reviewing = off_runtime<std::vector<std::string>>(
          parts.blocking,
          [store, data_folder, pending = parts.uploads->pending_files()] {
            return gone_files(*store, data_folder, pending);
          },
          {});
      for (const auto& cid : co_await std::move(reviewing)) {
        spdlog::info("[SUBIDA] {} deja la subida (ya no está en un mensaje o en el Baúl, o completo en disco)",
                     truncate_utf8(cid, 16));
        parts.uploads->untrack_upload(cid);
      }
    }
    // The clock is read again because the review above may have taken a while.
    UploadTickInput input{parts.timers->now(), unix_ms_now(), {}, {}};
    for (auto& node : parts.storage_nodes()) input.storage_nodes.insert(std::move(node));
    // The pending list is fetched afresh, without the files just dropped. One node's confirmed
    // copy is enough for a file, but only nodes in the current list are consulted.
    for (const auto& [cid, total] : parts.uploads->pending_files()) {
      for (const auto& node : input.storage_nodes) {
        if (parts.confirmed->contains(node, cid)) input.newly_confirmed.insert(cid);
      }
    }
    const auto measured = parts.uploads->confirm_and_measure(input);
    // This step needs the byte count from the measuring before it, and the views after it need the
    // resulting rate, so the three calls cannot trade places.
    const auto rate = meter.update(input.now, measured.bytes_delta, dt, !measured.in_progress.empty());
    auto [views, remaining] = parts.uploads->smooth_and_view(input, measured, rate, dt);
    if (auto saved = parts.uploads->take_saved_if_changed()) {
      auto saving = parts.blocking([store, saved = std::move(*saved)] { save_pending(*store, saved); });
      // Waiting for the write keeps this loop's saves in order: an older list cannot land on top
      // of a newer one.
      co_await std::move(saving);
    }
    if (rate && rate_memory.take_save(*rate, input.now)) {
      // The default format gives the shortest text that reads back as the same number.
      auto saving = parts.blocking([store, text = fmt::format("{}", *rate)] {
        (void)core::set_config(*store, kRateKey, text);
      });
      co_await std::move(saving);
    }
    for (const auto& [node, cids] : measured.checks) {
      // Spawned rather than awaited, so a slow node does not hold up the ticks. The copied parts
      // still point to the same shared tables.
      if (under_check->insert(node)) parts.spawn(p2p::boxed(check_node_copies(parts, node, cids, under_check)));
    }
    auto snapshot = uploads_snapshot_of(std::move(views), remaining, rate);
    // Compared before the revision is assigned, so revisions advance only for snapshots that are
    // published.
    if (last && last->same_content(snapshot)) continue;
    rev = next_uploads_rev(rev);
    snapshot.rev = rev;
    parts.snapshot->set(snapshot);
    parts.emit("network-uploads", to_json(snapshot));
    // Remembered only once published. When the last file leaves, one more tick publishes the empty
    // list, and after that the loop goes idle.
    last = std::move(snapshot);
  }
}

}  // namespace corvetail::app
