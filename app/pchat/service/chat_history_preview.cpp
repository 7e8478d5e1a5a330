#include "app/pchat/service/chat_history_preview.hpp"

#include <spdlog/spdlog.h>

#include "app/pchat/service/chat_lifecycle.hpp"
#include "core/history/backfill_run.hpp"
#include "core/history/chat_preview.hpp"
#include "app/program/log_text.hpp"
#include "core/store/preview_mark.hpp"
#include "core/store/groups_archive.hpp"

namespace corvetail::app::pchat {

p2p::Task<bool> run_chat_history_preview(AppState state, std::function<p2p::BoxFuture<void>()> gate,
                                         PreviewEntry entry) {
  auto store = state.store_cell->get();
  if (!store) co_return true;
  const std::string& id = entry.id;
  if (auto check = core::check_preview_chat(*store, id); check != core::PreviewCheck::Go) {
    co_return check == core::PreviewCheck::RetryLater;
  }
  auto letting_go = gate();
  co_await std::move(letting_go);
  // The chat may have gone or been blocked while the host held it back.
  if (auto check = core::check_preview_chat(*store, id); check != core::PreviewCheck::Go) {
    co_return check == core::PreviewCheck::RetryLater;
  }
  if (auto archived = core::is_group_archived(*store, id); !archived || !*archived) {
    state.groups->neighbours()->prepare_chat_record(id);
  }
  if (!core::is_group_preview(*store, id)) co_return false;
  // The chat's count before its first try: its sync state shows what the preview adds to it.
  if (entry.attempts == 0 && !state.history_backfills->is_running(id)) {
    state.group_sync_tracker->note_message_count(id, core::group_message_count(*store, id));
  }
  // Taken before the run is asked for, so that its end cannot slip past the wait.
  const auto mark = state.history_run_ends->mark();
  auto starting = state.start_history_backfill(id, sync_plan::Preview{local_read_mark(*store, id)});
  if (!co_await std::move(starting)) {
    spdlog::info("[HIST] {}: otro relleno lleva el chat; la vista previa se reintenta", short_id(id));
    co_return true;
  }
  auto ending = state.history_run_ends->wait_end(id, mark);
  const core::BackfillOutcome outcome = co_await std::move(ending);
  co_return core::finish_chat_preview(id, outcome) == core::PreviewJobResult::RetryLater;
}

}  // namespace corvetail::app::pchat
