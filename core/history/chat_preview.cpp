/*
 * Takes one queued history preview of a private chat from its first check to the queue's answer.
 * The chat is looked up once before the activation gate and again inside the start step, because
 * its record can change while the job waits. The start step then either ends the job or hands the
 * caller a claimed backfill run to drive, and the last function turns that run's end into finished
 * or retry.
 */
#include "core/history/chat_preview.hpp"

#include <spdlog/spdlog.h>

#include "core/history/history_settings.hpp"
#include "core/store/groups_archive.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "core/store/settings.hpp"

namespace corvetail::core {
namespace {

constexpr std::int64_t kBlocked = 3;

}  // namespace

PreviewCheck check_preview_chat(SqliteStore& store, std::string_view chat_id) {
  const auto chat = group_short(chat_id);
  auto record = get_direct_chat(store, chat_id);
  if (!record) {
    spdlog::info("[HIST] {}: no se pudo leer el chat: {}; se reintenta", chat, record.error().message);
    return PreviewCheck::RetryLater;
  }
  // The outer result says whether the read worked, the inner one whether the chat exists. Only a
  // proven absence gets here, so a failed read never deletes the mark.
  if (!*record) {
    spdlog::info("[HIST] {}: ya no es un chat de este dispositivo: sin vista previa", chat);
    (void)delete_config(store, preview_mark_key(chat_id));
    return PreviewCheck::NoPreview;
  }
  if ((*record)->state == kBlocked) {
    spdlog::info("[HIST] {}: chat bloqueado: sin vista previa", chat);
    return PreviewCheck::NoPreview;
  }
  return PreviewCheck::Go;
}

std::variant<PreviewJobResult, ClaimedRun> start_chat_preview(PreviewEnv& env, const std::string& chat_id,
                                                              std::uint32_t counter) {
  auto store = env.store();
  switch (check_preview_chat(*store, chat_id)) {
    case PreviewCheck::NoPreview: return PreviewJobResult::Finished;
    case PreviewCheck::RetryLater: return PreviewJobResult::RetryLater;
    case PreviewCheck::Go: break;
  }
  auto archived = is_group_archived(*store, chat_id);
  // A failed archive read counts as not archived, so the record is still prepared.
  if (!archived || !*archived) env.prepare_chat_record(chat_id);
  if (!is_group_preview(*store, chat_id)) return PreviewJobResult::Finished;
  auto registry = env.backfill_registry();
  // Counted before the run is created, so the number leaves out whatever this run stores.
  if (counter == 0 && !registry->is_running(chat_id)) {
    env.note_preview_count(chat_id, group_message_count(*store, chat_id));
  }
  BackfillRun run(env.history_host(), registry, store, chat_id,
                  backfill_reason::Preview{env.preview_cursor(chat_id)}, env.now_unix());
  auto claimed = start_backfill_run(std::move(run));
  if (!claimed) {
    spdlog::info("[HIST] {}: otro relleno lleva el chat; la vista previa se reintenta", group_short(chat_id));
    return PreviewJobResult::RetryLater;
  }
  return std::move(*claimed);
}

PreviewJobResult finish_chat_preview(std::string_view chat_id, const PreviewRunEnd& end) {
  const auto chat = group_short(chat_id);
  if (const auto* failure = std::get_if<std::string>(&end)) {
    spdlog::warn("[HIST] {}: la vista previa terminó en pánico ({}); se reintenta", chat, *failure);
    return PreviewJobResult::RetryLater;
  }
  const auto outcome = std::get<BackfillOutcome>(end);
  // Any other outcome gives the chat another pass.
  if (outcome == BackfillOutcome::Done || outcome == BackfillOutcome::Previewed) return PreviewJobResult::Finished;
  spdlog::info("[HIST] {}: la vista previa no acabó ({}); se reintenta", chat, backfill_outcome_name(outcome));
  return PreviewJobResult::RetryLater;
}

}  // namespace corvetail::core
