/*
 * Serves three read-only queries, two about files on disk and one about replication. The first two
 * go through `run_blocking`, since they read the store and the disk, and take the store and the
 * account only once that work starts. Both resolve an object through `media_root_of` and
 * `lookup_of`, so they search under the same rules. The replication query works on snapshots of
 * shared tables and answers at once.
 */
#include "app/commands/media/media_lookup_commands.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>

#include "app/commands/media/media_command_records.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/state/media/kept_from_background.hpp"
#include "app/state/media/media_command_state.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "core/store/settings.hpp"
#include "core/util/standard_base64.hpp"

namespace corvetail::app {
namespace {

constexpr auto kSlowLookup = std::chrono::milliseconds(250);

// A failed read of the stored path and an absent one both become "no path", leaving the search
// with the directories and the id.
core::MediaLookup lookup_of(core::SqliteStore& store, const std::filesystem::path& data_folder,
                            const std::filesystem::path& media_root, const std::string& cid) {
  auto relative = core::get_media_path(store, cid);
  return core::MediaLookup{data_folder, media_root, cid, relative ? *relative : std::nullopt};
}

// `media_dir` gets no custom path when the setting is unset or cannot be read.
std::filesystem::path media_root_of(core::SqliteStore& store, const std::filesystem::path& data_folder) {
  auto custom = core::get_config(store, "media:custom_path");
  return core::media_dir(data_folder, custom ? *custom : std::nullopt);
}

CommandAnswer read_media(core::SqliteStore& store, const std::filesystem::path& data_folder, const std::string& cid) {
  const auto lookup = lookup_of(store, data_folder, media_root_of(store, data_folder), cid);
  // Asked before the file is read, so an oversized object is never loaded whole. Exactly
  // 67,108,864 bytes still pass, one more is refused; an unknown size is no refusal and leaves the
  // decision to the search below.
  if (auto size = core::media_file_size(lookup); size && *size > kGetMediaMaxBytes) return command_failure(kMediaTooLarge);
  auto file = core::find_media_file(lookup);
  if (!file) return command_failure(kMediaNotLocal);
  auto key = core::get_media_key(store, cid);
  // Only a key entry with a scheme other than 0 leads to decryption; otherwise the bytes are
  // encoded as they were found.
  if (key && *key && (*key)->scheme != 0) {
    auto opened = core::decrypt_convergent(file->data, (*key)->key_hex);
    if (!opened) return command_failure("Error descifrando: " + std::string(core::to_string(opened.error())));
    // Replaces the bytes in place, so the one return below serves both cases, with the MIME type
    // found along with the file.
    file->data = std::move(*opened);
  }
  return json_answer(MediaData{core::standard_base64(file->data), std::move(file->mime)});
}

MediaSources media_presence_map(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                const KeptFromBackground& kept, const std::vector<std::string>& cids) {
  // Resolved once for the whole list, as it depends on no id.
  const auto root = media_root_of(store, data_folder);
  MediaSources sources;
  for (const auto& cid : cids) {
    // Spares a repeated id its second store and disk lookup; the next line creates the entry this
    // test finds.
    if (sources.contains(cid)) continue;
    auto& source = sources[cid];
    source.in_disk = core::locate_media_file(lookup_of(store, data_folder, root, cid)).has_value();
    // The kept record is consulted only for an object that is not on disk, so `in_disk` and
    // `stopped` are never both true.
    const auto cause = source.in_disk ? std::nullopt : kept.cause(cid);
    source.stopped = cause.has_value();
    if (cause) source.stop_cause = std::string(kept_cause_name(*cause));
  }
  return sources;
}

}  // namespace

std::span<const CommandEntry> media_lookup_commands() {
  static constexpr CommandEntry kTable[] = {
      {"get_media", get_media},
      {"get_media_sources", get_media_sources},
      {"get_health_data", get_health_data},
  };
  return kTable;
}

CommandFuture get_media(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  return run_blocking([state = env.state, cid = std::move(*cid)]() -> CommandAnswer {
    auto store = state.store_cell->get();
    auto running = state.account->running();
    // No store or no running account gives the same sentence as an object that is not on disk.
    if (!store || !running) return command_failure(kMediaNotLocal);
    return read_media(*store, running->account_folder, cid);
  });
}

CommandFuture get_media_sources(CommandEnv env, CommandArgs args) {
  auto cids = args.text_list("cids");
  if (!cids) return ready_answer(command_failure(cids.error()));
  return run_blocking([state = env.state, cids = std::move(*cids)]() -> CommandAnswer {
    auto store = state.store_cell->get();
    auto running = state.account->running();
    // An empty map and no error: the caller finds no entry for any id it asked about.
    if (!store || !running) return json_answer(MediaSources{});
    // A monotonic clock, so a change of the system time cannot distort the measurement, which
    // covers the lookups but not the writing of the answer.
    const auto started = std::chrono::steady_clock::now();
    const auto& kept = *state.downloads->lanes.kept_from_background;
    auto sources = media_presence_map(*store, running->account_folder, kept, cids);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The duration was cut to whole milliseconds: 249.9 ms stays silent, 250 ms is logged. The
    // number logged counts repeated ids too.
    if (took >= kSlowLookup) spdlog::info("[DISCO] etiqueta «Local»: {} CIDs en {} ms", cids.size(), took.count());
    return json_answer(sources);
  });
}

CommandFuture get_health_data(CommandEnv env, CommandArgs) {
  auto running = env.state.account->running();
  const std::string own = running ? running->network_peer().to_base58() : std::string();
  // Converted to Base58 once, because the holders below are compared as text.
  std::set<std::string> nerves;
  for (const auto& peer : env.state.nerve_peer_ids->snapshot()) nerves.insert(peer.to_base58());
  std::map<std::string, MediaHealthFigures> answer;
  for (const auto& [key, entry] : env.state.media_health->snapshot()) {
    MediaHealthFigures& health = answer[key];
    health.replicas = entry.holder_count;
    // The test for an empty `own` keeps "no account running" from matching a holder.
    health.includes_self = !own.empty() && std::find(entry.holders.begin(), entry.holders.end(), own) != entry.holders.end();
    // Counted over the holder list, whereas `replicas` takes the entry's own count. Holders {own,
    // N1, X} with N1 among the nerves give `includes_self` true and `nerve_count` 1.
    health.nerve_count = static_cast<std::uint64_t>(
        std::count_if(entry.holders.begin(), entry.holders.end(), [&](const auto& holder) { return nerves.contains(holder); }));
  }
  return ready_answer(json_answer(answer));
}

}  // namespace corvetail::app
