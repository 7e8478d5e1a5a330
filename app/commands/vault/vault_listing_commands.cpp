// The Baúl's pages of media files with their thumbnails, stream pieces and presence on disk,
// the counts and totals, and the deletion of one file.
#include <spdlog/spdlog.h>

#include <map>
#include <set>
#include <tuple>

#include "app/commands/media/on_demand/prefetch.hpp"
#include "app/commands/roles/vault_backup_check.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/vault_command_support.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/records/vault_records.hpp"
#include "app/state/media/media_presence.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/publication/remove_vault_object_files.hpp"
#include "app/vault/publication/vault_files_here.hpp"
#include "app/vault/publication/vault_media_root.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/store/inline_thumbs.hpp"
#include "core/store/media_hls.hpp"
#include "core/store/vault_files.hpp"
#include "core/store/vault_listing.hpp"
#include "core/store/vault_media_lists.hpp"
#include "core/util/standard_base64.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// The previews and stream pieces of a page, each fetched in one query, by content id.
struct PageFacts {
  // Holds one entry for each id; a second preview of the same id would not replace the first.
  std::map<std::string, core::MediaPreview> previews;
  std::map<std::string, core::HlsRecord> hls;
  // The previews as the query returned them, followed by those made from vault rows. `thumb_infos`
  // walks this list, since the map would give them sorted by id.
  std::vector<core::MediaPreview> preview_order;
};

// Gathers everything from the store that the rows of a page need, so that `thumb_facts` looks ids
// up in maps and does not run these queries again for each file. An error in one of the three
// queries fails the whole page.
Result<PageFacts> page_facts(core::SqliteStore& store, const std::vector<std::string>& cids) {
  PageFacts facts;
  auto previews = core::get_media_previews(store, cids);
  if (!previews) return tl::unexpected(previews.error());
  auto hls = core::get_hls_batch(store, cids);
  if (!hls) return tl::unexpected(hls.error());
  for (const auto& preview : *previews) facts.previews.emplace(preview.media_cid, preview);
  // A file that no message carries still shows the thumbnail piece its vault row names.
  auto vault_thumbs = core::get_vault_thumb_cids(store, cids);
  if (!vault_thumbs) return tl::unexpected(vault_thumbs.error());
  for (auto& [cid, thumb] : *vault_thumbs) {
    // A preview from a message wins over the piece named by the vault row.
    if (facts.previews.contains(cid)) continue;
    // Only the id and the thumbnail piece are known here; the inline bytes and the sender stay
    // empty.
    core::MediaPreview preview{cid, thumb, {}, {}};
    facts.previews.emplace(cid, preview);
    previews->push_back(std::move(preview));
  }
  for (auto& record : *hls) facts.hls.emplace(record.media_cid, std::move(record));
  // Must stay last: the loops above still read from this list and append to it.
  facts.preview_order = std::move(*previews);
  return facts;
}

// The thumbnail records also count a video whose download has its start on disk as ready to
// start (`check_partial`); the file list goes by the pieces alone.
MediaThumbFacts thumb_facts(core::SqliteStore& store, const OpenAccount& account, const std::filesystem::path& media_root,
                            const PageFacts& page, const std::string& cid, std::string_view mime, bool check_partial) {
  // An id found in neither map keeps empty thumbnail and stream fields, and only its presence on
  // disk is worked out.
  MediaThumbFacts facts;
  if (auto preview = page.previews.find(cid); preview != page.previews.end()) {
    facts.thumb_cid = preview->second.thumb_cid;
    if (!preview->second.thumb_data.empty()) facts.thumb_data_b64 = core::standard_base64(preview->second.thumb_data);
    facts.sender_peer_id = core::peer_id_text_or_empty(preview->second.sender_peer_id);
  }
  if (auto hls = page.hls.find(cid); hls != page.hls.end()) {
    facts.hls_manifest = hls->second.hls_manifest;
    facts.hls_init_cid = hls->second.hls_init_cid;
    facts.hls_segment_cids = hls->second.hls_segment_cids;
  }
  const auto& data_folder = account.identity->account_folder;
  downloads::PartialStartCheck partial;
  // Holds the folder by reference, which leads into `account`, so the check must not be kept
  // beyond this call.
  if (check_partial) partial = [&data_folder](std::string_view id) { return partial_start_ready(data_folder, id); };
  // Needs the stream ids filled in above; run before them, the check would get empty ids and could
  // not take the pieces into account.
  const auto presence = downloads::media_present_on_disk(
      store, data_folder, media_root,
      downloads::MediaItem{cid, mime, facts.hls_init_cid, facts.hls_segment_cids, std::move(partial)});
  facts.media_on_disk = presence.on_disk;
  facts.media_start_ready = presence.start_ready;
  return facts;
}

// Reads the filters that the list and the count share, so both select by the same rules. An absent
// text becomes an empty one, while an argument that cannot be read ends with an error.
ArgResult<core::VaultFileQuery> vault_filter(const CommandArgs& args) {
  core::VaultFileQuery query;
  for (auto [key, field] : {std::pair{"groupId", &query.group_id}, std::pair{"kind", &query.kind},
                            std::pair{"search", &query.search}}) {
    auto value = args.optional_text(key);
    if (!value) return tl::unexpected(value.error());
    *field = value->value_or("");
  }
  auto album = args.optional_text("albumId");
  if (!album) return tl::unexpected(album.error());
  // An empty album id is treated like a missing one: the field stays unset and does not hold an
  // empty id.
  if (*album && !(*album)->empty()) query.album_id = **album;
  return query;
}

ArgResult<core::VaultFileQuery> vault_page(const CommandArgs& args) {
  auto query = vault_filter(args);
  if (!query) return query;
  auto sort = args.optional_text("sort");
  if (!sort) return tl::unexpected(sort.error());
  query->sort = sort->value_or("");
  // Without arguments the page starts at offset 0 and asks for 80 files. A given 0 is kept as 0
  // and is not replaced by the fallback.
  for (auto [key, field, fallback] : {std::tuple{"limit", &query->limit, std::int64_t{80}},
                                      std::tuple{"offset", &query->offset, std::int64_t{0}}}) {
    auto value = args.optional_unsigned_integer(key);
    if (!value) return tl::unexpected(value.error());
    // 4294967295 is still accepted and 4294967296 is refused, so the cast to a signed 64-bit
    // number below cannot overflow.
    if (*value && **value > 0xFFFF'FFFFu) return tl::unexpected(std::string(key) + ": fuera de rango");
    *field = value->has_value() ? static_cast<std::int64_t>(**value) : fallback;
  }
  return query;
}

// Fetches the rows, then the facts for all their ids together, and only then joins the two row by
// row. The answer keeps the order of the rows, and an empty page is a normal answer.
CommandAnswer list_page(const AppState& state, const core::VaultFileQuery& query) {
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto rows = core::list_vault_files(store, query);
  if (!rows) return command_failure(rows.error().message);
  std::vector<std::string> cids;
  for (const auto& row : *rows) cids.push_back(row.cid);
  auto page = page_facts(store, cids);
  if (!page) return command_failure(page.error().message);
  // Worked out once for the page and passed to each file.
  const auto media_root = vault_media_root(store, account->identity->account_folder);
  std::vector<SharedFileInfo> files;
  for (auto& row : *rows) {
    // Filled by position, so a change to the order of the fields in `SharedFileInfo` has to be
    // followed here. The clamp turns a negative size into 0, and the facts start empty until the
    // next statement.
    SharedFileInfo info{row.cid,      row.filename,        row.mime_type,       static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0)),
                        row.added_at, std::move(row.album_ids), row.is_own_media, row.origin_group_id,
                        row.media_ts, {}};
    info.facts = thumb_facts(store, *account, media_root, *page, info.cid, info.mime_type, false);
    files.push_back(std::move(info));
  }
  spdlog::info("[CMD] get_shared_files: {} items (off={}, lim={}, group={}, kind={}, album={})", files.size(),
               query.offset, query.limit, query.group_id, query.kind, query.album_id.value_or(""));
  return json_answer(files);
}

// Takes the list by value because it drops the empty ids from it.
CommandAnswer thumb_infos(const AppState& state, std::vector<std::string> cids) {
  std::erase_if(cids, [](const std::string& cid) { return cid.empty(); });
  // With nothing left to look up, the answer is an empty list even if no account could be opened.
  if (cids.empty()) return std::string("[]");
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto page = page_facts(store, cids);
  if (!page) return command_failure(page.error().message);
  const auto media_root = vault_media_root(store, account->identity->account_folder);
  std::vector<MediaThumbInfo> infos;
  // Goes by the previews found, not by the ids asked for: an id with neither a message preview nor
  // a thumbnail from its vault row gets no record, even if stream pieces are known for it.
  for (const auto& preview : page->preview_order) {
    // No type is at hand here, so it is inferred: a stream record with an init piece means video,
    // and everything else is checked as an image. A video without such a record is thus checked as
    // "image/".
    const bool video = page->hls.contains(preview.media_cid) && !page->hls.at(preview.media_cid).hls_init_cid.empty();
    infos.push_back(MediaThumbInfo{preview.media_cid, thumb_facts(store, *account, media_root, *page, preview.media_cid,
                                                                  video ? "video/" : "image/", true)});
  }
  return json_answer(infos);
}

}  // namespace

// A bad argument is answered straight away, before blocking work is started.
CommandFuture get_shared_files(CommandEnv env, CommandArgs args) {
  auto query = vault_page(args);
  if (!query) return ready_answer(command_failure(query.error()));
  return run_blocking([state = env.state, query = std::move(*query)] { return list_page(state, query); });
}

CommandFuture get_shared_files_count(CommandEnv env, CommandArgs args) {
  auto query = vault_filter(args);
  if (!query) return ready_answer(command_failure(query.error()));
  return run_blocking([state = env.state, query = std::move(*query)]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    auto count = core::count_vault_media(*account->store, query);
    if (!count) return command_failure(count.error().message);
    return std::to_string(*count);
  });
}

CommandFuture get_vault_summary(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    auto counts = core::get_vault_media_counts(*account->store);
    if (!counts) return command_failure(counts.error().message);
    // Backed up: held by at least one Lethe node of the replication census; here: whole on this disk.
    const auto here = vault_files_here(*account->store, account->identity->account_folder, counts->cids);
    return json_answer(vault_backup_summary(*counts, *state.confirmed_copies, here));
  });
}

CommandFuture get_media_thumb_info(CommandEnv env, CommandArgs args) {
  auto cids = args.text_list("cids");
  if (!cids) return ready_answer(command_failure(cids.error()));
  return run_blocking([state = env.state, cids = std::move(*cids)] { return thumb_infos(state, cids); });
}

CommandFuture delete_shared_file(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  return run_blocking([state = env.state, cid = std::move(*cid)]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    // The rows go first: if that fails, the command ends with the error while the download source
    // and the files on disk are still untouched.
    if (auto deleted = core::delete_shared_file_rows(*account->store, cid); !deleted) {
      return command_failure(deleted.error().message);
    }
    // Both the downloads state and its hub may be absent, in which case there is no source to
    // drop.
    if (state.downloads && state.downloads->source_hub) state.downloads->source_hub->remove(cid);
    remove_vault_object_files(*account->store, account->identity->account_folder, cid);
    spdlog::info("[CMD] delete_shared_file: {} (DB + disk)", utf8_prefix(cid, 16));
    // By now the rows are gone, and the answer does not depend on how the two steps after them
    // went.
    return null_answer();
  });
}

}  // namespace corvetail::app
