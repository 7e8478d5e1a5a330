// Bringing files into the vault: picked files and bytes from the page are published as new
// vault files; media the node already holds from messages only gets vault rows.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "app/commands/run_blocking.hpp"
#include "app/commands/vault/announce_after.hpp"
#include "app/commands/vault/vault_command_support.hpp"
#include "app/commands/vault/vault_commands.hpp"
#include "app/media_send/read_sent_file.hpp"
#include "app/media_send/upload_staging.hpp"
#include "app/state/open_account.hpp"
#include "app/vault/publication/program_files.hpp"
#include "app/vault/publication/publish_vault_file.hpp"
#include "app/vault/publication/vault_mime.hpp"
#include "core/media/faststart.hpp"
#include "core/identity/json_peer_id.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/media_messages.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/store_clock.hpp"
#include "core/store/vault_files.hpp"
#include "core/store/vault_media_lists.hpp"
#include "core/store/vault_scan.hpp"
#include "core/util/media_names.hpp"
#include "core/util/standard_base64.hpp"
#include "p2p/util/hex.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPathNotGranted =
    "Ese archivo no se eligió en esta sesión: vuelve a elegirlo o arrástralo al Baúl.";
constexpr const char* kInsideDataRoot = "Ese archivo está en la carpeta de datos del programa: no se añade al Baúl.";

// The name is cut from the path's text without touching the disk. A path that ends in a slash has
// an empty last part, and a name that is not UTF-8 is not kept: both become "file", which has no
// extension for the later type lookup by name.
std::string name_of(const fs::path& path) {
  const std::string name = path.filename().native();
  return !name.empty() && is_utf8(name) ? name : std::string("file");
}

// The page may only name files the user handed to it in this launch, and never the program's
// own data (the store, the identity, sealed objects), wherever the path leads, the upload folder
// excepted.
std::optional<std::string> refuse_path(const AppState& state, const OpenAccount& account, const fs::path& path) {
  // The grant comes first and has no exception: a file in the upload folder needs one as well.
  if (!state.granted_paths->is_granted(path)) return kPathNotGranted;
  const auto& running = *account.identity;
  // For example, with the data root /d and the upload folder /d/a/up, /d/a/up/x.jpg passes this
  // test while /d/a/other is refused.
  if (leads_into(path, running.data_root) && !leads_into(path, upload_staging_folder(running.account_folder))) {
    return kInsideDataRoot;
  }
  return std::nullopt;
}

// Bytes that came without a path of the data folder (uploaded by a browser, read through a hard
// link) may still be a copy of one of its files.
std::optional<std::string> refuse_bytes(const OpenAccount& account, ByteView bytes) {
  if (!copies_program_file(bytes, account.identity->data_root)) return std::nullopt;
  spdlog::info("[CMD] the Baúl refused a copy of a file of the data folder");
  return kInsideDataRoot;
}

// The whole bytes a vault file publishes: screened, and a video's index moved to the front.
tl::expected<Bytes, std::string> prepared_bytes(Bytes bytes, std::string_view mime) {
  // The content filter's blocklist is not kept by this node yet: nothing is screened out.
  if (mime.size() >= 6 && mime.starts_with("video/")) return core::faststart_mp4(std::move(bytes));
  // Types other than video leave byte for byte. The parameter is moved into the result, so a large
  // file is not copied a second time.
  return bytes;
}

// Works through the paths one by one and stops at the first failure. Files published before it are
// not taken back here and their ids are already in `provide`, though the answer is then only the
// error. With three paths of which the second is refused, the first is published and the third is
// never read.
CommandAnswer share_paths(const AppState& state, const std::vector<std::string>& paths, ProvideList provide) {
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  std::vector<SharedFileInfo> shared;
  for (const auto& text : paths) {
    const fs::path path(text);
    if (auto refused = refuse_path(state, *account, path)) return command_failure(*refused);
    auto bytes = read_sent_file(path);
    if (!bytes) return command_failure(bytes.error());
    // From here on only the bytes in memory and the text of the path are used. Doing this before
    // the next two tests means that an empty or refused upload reaches it too.
    discard_staged_upload(account->identity->account_folder, path, *state.granted_paths);
    // An empty file is no error and leaves no entry, so the answer can hold fewer files than
    // `paths`.
    if (bytes->empty()) continue;
    // Has to see the bytes as they were read: `prepared_bytes` takes them over and may rearrange a
    // video, which would then no longer match a file on disk.
    if (auto refused = refuse_bytes(*account, *bytes)) return command_failure(*refused);
    const std::string filename = name_of(path);
    const std::string mime = vault_mime_for_name(filename);
    auto prepared = prepared_bytes(std::move(*bytes), mime);
    if (!prepared) return command_failure(prepared.error());
    auto published = publish_vault_file(state, *account, *prepared, filename, mime);
    if (!published) return command_failure(published.error());
    // Appended, not assigned, because the list gathers the ids of all files of this call.
    provide->insert(provide->end(), published->provide.begin(), published->provide.end());
    shared.push_back(std::move(published->info));
  }
  spdlog::info("[CMD] share_files: shared {} files", shared.size());
  return json_answer(shared);
}

// The message's sender bytes from the store's hex text; nothing for a text that is no hex.
std::optional<Bytes> sender_bytes(const std::string& hex) {
  auto bytes = hex_decode(hex);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Builds the vault row from the message that carries the content id; the media bytes themselves
// are not read here. The answer is put together from the same message and not read back from the
// store.
CommandAnswer save_one(const AppState& state, const std::string& cid, ProvideList provide) {
  // Must come first, since the id goes on to name the thumbnail file and to form part of the claim
  // key.
  if (!core::is_safe_media_name(cid)) return command_failure("El archivo no tiene un identificador válido");
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto message = core::get_media_message_info(store, cid);
  if (!message) return command_failure(message.error().message);
  // Two levels: the outer result fails on a store error, the inner one is empty when no message
  // carries the id.
  if (!*message) return command_failure("No se encontró el archivo en ningún mensaje");
  const auto& found = **message;
  const auto sender = sender_bytes(found.sender);
  const Bytes own = account->identity->peer_id.to_bytes();
  // A sender text that is no hex counts as somebody else's, and the answer then names no sender.
  const bool is_own = sender && *sender == own;
  keep_hq_thumb(account->identity->account_folder, cid, found.thumb_data);
  if (auto added = core::add_shared_file(store, cid, found.media_filename, found.media_type, found.media_size,
                                         found.group_id, is_own);
      !added) {
    return command_failure(added.error().message);
  }
  // Comes after the row is written, so a failed insert leaves the claim undone.
  core::claim_foreign_key(store, "vault/file/" + cid);
  // Only the announcement hangs on this test: media that may not be announced still gets its row
  // and a normal answer.
  if (core::may_announce_media(store, cid)) provide->push_back(cid);
  spdlog::info("[CMD] save_to_shared: {} saved to vault (origin group {}, own={})", utf8_prefix(cid, 16),
               utf8_prefix(found.group_id, 8), is_own);
  SharedFileInfo info;
  info.cid = cid;
  info.filename = found.media_filename;
  info.mime_type = found.media_type;
  // A negative stored size is answered as 0. Cast without the clamp, -1 would become
  // 18446744073709551615.
  info.size = static_cast<std::uint64_t>(std::max<std::int64_t>(found.media_size, 0));
  info.group_id = found.group_id;
  // Both times are the moment of this answer, not the time of the message.
  info.added_at = info.media_ts = core::store_now_seconds();
  info.is_own = is_own;
  info.facts.thumb_cid = found.thumb_cid;
  if (!found.thumb_data.empty()) info.facts.thumb_data_b64 = core::standard_base64(found.thumb_data);
  if (!is_own && sender) info.facts.sender_peer_id = core::peer_id_text_or_empty(*sender);
  return json_answer(info);
}

// Collects the distinct ids, writes a row for each, then claims them all in one call. A row that
// fails ends the work at once: the rows before it stay, and the claim is not reached.
CommandAnswer save_group(const AppState& state, const std::string& group_id) {
  auto account = open_account(state);
  if (!account) return command_failure(account.error());
  core::SqliteStore& store = *account->store;
  auto messages = core::list_group_media_messages(store, group_id);
  if (!messages) return command_failure(messages.error().message);
  // Oldest first: each content id keeps its first, the oldest message of the group.
  std::map<std::string, const core::ChatMessage*> oldest;
  // The map holds pointers into `messages`, which must therefore stay alive and unchanged until
  // the saving loop is done. Messages with an unusable id are passed over and enter neither count.
  for (const auto& message : *messages) {
    if (core::is_safe_media_name(message.media_cid)) oldest.emplace(message.media_cid, &message);
  }
  std::vector<std::string> cids;
  for (const auto& [cid, message] : oldest) cids.push_back(cid);
  // Read before any row is added, or every id would look as if it had been there already. A failed
  // lookup counts as an empty set: saving goes on and all ids are reported as new.
  const auto existing = core::find_vault_cids(store, cids).value_or(std::set<std::string>{});
  const Bytes own = account->identity->peer_id.to_bytes();
  std::uint64_t saved = 0;
  for (const auto& [cid, message] : oldest) {
    // Media without a name is listed under its content id.
    const std::string name = message->media_filename.empty() ? cid : message->media_filename;
    if (auto added = core::add_shared_file(store, cid, name, message->media_type, message->media_size, group_id,
                                           message->sender_peer_id == own);
        !added) {
      return command_failure(added.error().message);
    }
    keep_hq_thumb(account->identity->account_folder, cid, message->thumb_data);
    if (!existing.contains(cid)) ++saved;
  }
  std::vector<std::string> claim;
  for (const auto& cid : cids) claim.push_back("vault/file/" + cid);
  core::claim_foreign_keys(store, claim);
  // With 5 distinct ids of which 3 had rows, `saved` is 2 and this is 3. The comparison keeps the
  // unsigned subtraction from wrapping around.
  const std::uint64_t already = cids.size() > saved ? cids.size() - saved : 0;
  spdlog::info("[CMD] save_group_media_to_vault: grupo {} → {} archivos ({} nuevos, {} ya estaban)",
               utf8_prefix(group_id, 8), cids.size(), saved, already);
  return "{\"saved\":" + std::to_string(saved) + ",\"already\":" + std::to_string(already) + "}";
}

}  // namespace

// Arguments are checked before any blocking work is started. `provide` is shared because the
// worker fills it while `announce_after` holds it too.
CommandFuture share_files(CommandEnv env, CommandArgs args) {
  auto paths = args.text_list("paths");
  if (!paths) return ready_answer(command_failure(paths.error()));
  auto provide = std::make_shared<std::vector<std::string>>();
  auto work = run_blocking(
      [state = env.state, paths = std::move(*paths), provide] { return share_paths(state, paths, provide); });
  return announce_after(env.state.swarm_tx, provide, std::move(work));
}

// The type is taken from the page as it stands, not worked out from the name as for picked paths,
// so `mimeType` alone decides whether the bytes are treated as a video.
CommandFuture share_file_data(CommandEnv env, CommandArgs args) {
  auto data = args.text("fileData");
  if (!data) return ready_answer(command_failure(data.error()));
  auto name = args.text("fileName");
  if (!name) return ready_answer(command_failure(name.error()));
  auto mime = args.text("mimeType");
  if (!mime) return ready_answer(command_failure(mime.error()));
  auto provide = std::make_shared<std::vector<std::string>>();
  auto work = run_blocking([state = env.state, data = std::move(*data), name = std::move(*name),
                            mime = std::move(*mime), provide]() -> CommandAnswer {
    auto bytes = core::standard_base64_decode(data);
    if (!bytes) return command_failure("Error decodificando: " + bytes.error().message);
    // Text that does not decode and empty content are both answered before the account is opened.
    if (bytes->empty()) return command_failure("Archivo vacío");
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    if (auto refused = refuse_bytes(*account, *bytes)) return command_failure(*refused);
    auto prepared = prepared_bytes(std::move(*bytes), mime);
    if (!prepared) return command_failure(prepared.error());
    auto published = publish_vault_file(state, *account, *prepared, name, mime);
    if (!published) return command_failure(published.error());
    *provide = std::move(published->provide);
    return json_answer(published->info);
  });
  return announce_after(env.state.swarm_tx, provide, std::move(work));
}

CommandFuture save_to_shared(CommandEnv env, CommandArgs args) {
  auto cid = args.text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  auto provide = std::make_shared<std::vector<std::string>>();
  auto work = run_blocking([state = env.state, cid = std::move(*cid), provide] { return save_one(state, cid, provide); });
  return announce_after(env.state.swarm_tx, provide, std::move(work));
}

// Has no `provide` list and does not go through `announce_after`: saving a whole group announces
// nothing from here, unlike saving one file.
CommandFuture save_group_media_to_vault(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  return run_blocking([state = env.state, group_id = std::move(*group_id)] { return save_group(state, group_id); });
}

CommandFuture sync_own_media_to_vault(CommandEnv env, CommandArgs) {
  return run_blocking([state = env.state]() -> CommandAnswer {
    auto account = open_account(state);
    if (!account) return command_failure(account.error());
    auto added = core::scan_own_media_into_vault(*account->store, account->identity->peer_id.to_bytes());
    if (!added) return command_failure(added.error().message);
    if (*added > 0) spdlog::info("[CMD] sync_own_media_to_vault: {} new own media imported", *added);
    // A bare number is already valid JSON, so it needs no wrapping.
    return std::to_string(*added);
  });
}

}  // namespace corvetail::app
