#include <spdlog/spdlog.h>

#include "app/commands/media/media_send_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/content_filter/node_content_filter.hpp"
#include "app/media_send/lethe_copy_wait.hpp"
#include "app/media_send/log_safe_extension.hpp"
#include "app/outbound/live_send.hpp"
#include "app/media_send/provider_announcements.hpp"
#include "app/media_send/send_pipeline.hpp"
#include "app/media_send/upload_staging.hpp"
#include "app/records/transfer_records.hpp"
#include "app/state/media/media_neighbour_services.hpp"
#include "app/state/open_account.hpp"
#include "core/store/messages_delete.hpp"
#include "core/store/reputation_rows.hpp"
#include "core/util/uuid.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

inline constexpr const char* kPathNotGranted =
    "Ese archivo no se eligió en esta sesión: vuelve a adjuntarlo desde Adjuntar o arrastrándolo.";

// The upload's name: the path's last component when it is valid text, else "file".
std::string upload_filename(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  return !name.empty() && is_utf8(name) ? name : std::string("file");
}

std::uint64_t size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// Every upload now registered, with nothing sent yet: the send pipeline has no byte counter.
void emit_uploads(const CommandEnv& env) {
  std::vector<UploadProgress> progress;
  for (const UploadEntry& entry : env.state.uploads->entries()) {
    progress.push_back(UploadProgress{entry.upload_id, entry.filename, entry.mime_type, 0, entry.bytes_total, 0, 0, 0});
  }
  env.events->emit("upload-progress", to_json(progress));
}

// The message as every other command answers it; a notice for the user, when the send has one,
// rides beside its members as "notice".
std::string sent_answer(const PreparedMedia& media) {
  std::string out = to_json(media.info);
  if (media.notice.empty() || out.empty() || out.back() != '}') return out;
  out.pop_back();
  out += ",\"notice\":";
  JsonWriter(out).string(media.notice);
  out += '}';
  return out;
}

// Once the message is stored and sealed: the wait for the pieces' Lethe copies, then the
// publication and the announcements in the distributed hash table, and the answer.
p2p::Task<CommandAnswer> publish_sent(AppState state, std::shared_ptr<std::optional<PreparedMedia>> prepared) {
  PreparedMedia& media = **prepared;
  auto copies = wait_for_lethe_copies(std::move(media.copies), state.timers);
  co_await std::move(copies);
  auto publishing = run_blocking([state, prepared]() -> CommandAnswer {
    const auto& message = (*prepared)->message;
    if (auto refused = publish_media_message(state, **prepared)) {
      // Not sent, so not kept: left in the store it would reach members by history.
      if (auto account = open_account(state)) (void)core::delete_message(*account->store, message.group_id, message.id);
      return command_failure(*refused);
    }
    return null_answer();
  });
  if (auto published = co_await std::move(publishing); !published) co_return published;
  // Back on the runtime's thread: the private chat's preview starts its re-send as a task of the
  // runtime, which a thread of the blocking pool does not have.
  if (media.message.media_type.starts_with("image/")) state.media_neighbours->pchat_image_preview(state, media.message);
  auto announcing = announce_providers(state.swarm_tx, media.provide);
  co_await std::move(announcing);
  spdlog::info("Sent media (file): {} ({}, {} bytes, thumb={})", media.message.media_cid, media.message.media_type,
               media.message.media_size, media.message.thumb_cid);
  co_return sent_answer(media);
}

// The upload leaves the table whatever the outcome, so the interface always sees the send
// disappear.
p2p::Task<CommandAnswer> finish_send(CommandEnv env, std::string upload_id,
                                     std::shared_ptr<std::optional<PreparedMedia>> prepared, CommandFuture pipeline) {
  auto answer = co_await std::move(pipeline);
  if (answer) {
    auto publishing = publish_sent(env.state, prepared);
    answer = co_await std::move(publishing);
  }
  env.state.uploads->remove(upload_id);
  emit_uploads(env);
  spdlog::info("[UPLOAD] Preparing end: id={} ok={}", upload_id, answer.has_value());
  co_return answer;
}

}  // namespace

std::span<const CommandEntry> media_send_commands() {
  static constexpr CommandEntry kTable[] = {
      {"send_media_file", send_media_file},
  };
  return kTable;
}

CommandFuture send_media_file(CommandEnv env, CommandArgs args) {
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto file_path = args.text("filePath");
  if (!file_path) return ready_answer(command_failure(file_path.error()));
  auto mime_type = args.text("mimeType");
  if (!mime_type) return ready_answer(command_failure(mime_type.error()));
  auto batch_ts = args.optional_integer("batchTs");
  if (!batch_ts) return ready_answer(command_failure(batch_ts.error()));

  const std::filesystem::path path(*file_path);
  spdlog::info("[MEDIA] send_media_file called: group={} (.{}) mime={}", *group_id,
               log_safe_extension(utf8_lossy(as_bytes(*file_path))), *mime_type);
  // The page's script must not be able to publish any file it can name: only what the user
  // picked, dropped or uploaded in this launch is read.
  if (!env.state.granted_paths->is_granted(path)) return ready_answer(command_failure(kPathNotGranted));

  MediaSendRequest request{*group_id, path, utf8_lossy(as_bytes(*file_path)), *mime_type, *batch_ts,
                           upload_filename(path)};
  UploadEntry entry{core::uuid_v4(), request.filename, request.mime_type};
  entry.bytes_total = size_or_zero(path);
  request.cancelled = [flag = entry.cancelled] { return flag->load(); };
  const std::string upload_id = entry.upload_id;
  const std::uint64_t bytes_total = entry.bytes_total;
  env.state.uploads->add(std::move(entry));
  emit_uploads(env);
  spdlog::info("[UPLOAD] Preparing start: id={} (.{}) size={} bytes", upload_id, log_safe_extension(request.filename),
               bytes_total);

  auto prepared = std::make_shared<std::optional<PreparedMedia>>();
  auto pipeline = run_blocking([state = env.state, request = std::move(request), prepared]() -> CommandAnswer {
    // Refused before the file is read and stored.
    if (auto refused = live_send_refusal(state, request.group_id)) return command_failure(*refused);
    if (auto account = open_account(state)) {
      (void)core::ensure_reputation_row(*account->store, request.group_id, account->identity->peer_id.to_base58());
    }
    auto sent = run_send_pipeline(state, request, node_media_screen(state, "send_media_file"));
    if (auto account = open_account(state)) {
      discard_staged_upload(account->identity->account_folder, request.path, *state.granted_paths);
    }
    if (!sent) return command_failure(sent.error());
    *prepared = std::move(*sent);
    return null_answer();
  });
  return p2p::boxed(finish_send(std::move(env), upload_id, std::move(prepared), std::move(pipeline)));
}

}  // namespace corvetail::app
