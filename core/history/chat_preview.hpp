#pragma once
// A private chat's history preview: the first window of a chat's history, fetched for a chat
// that is not open yet (one that arrived by request, say). The private chat queues it by
// writing "hist:preview:" + chat id; its queue then runs one job per chat, in three steps around
// the two waits the job has (the chat's activation gate, then the run itself):
//
//   if (check_preview_chat(store, chat) != PreviewCheck::Go) …;   // before the gate
//   co_await activation_gate;
//   auto started = start_chat_preview(env, chat, counter);          // Finished/RetryLater or a run
//   … drive the run …
//   return finish_chat_preview(chat, outcome_or_failure);
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/history/backfill_driver.hpp"
#include "core/history/backfill_run.hpp"
#include "core/store/preview_mark.hpp"

namespace corvetail::core {

enum class PreviewCheck : std::uint8_t { NoPreview, RetryLater, Go };
/// A chat no longer on this device loses its preview setting; a blocked one keeps it but gets
/// no preview; a failed read is retried.
PreviewCheck check_preview_chat(SqliteStore& store, std::string_view chat_id);

enum class PreviewJobResult : std::uint8_t { Finished, RetryLater };

/// What the preview job needs of the application.
class PreviewEnv {
 public:
  virtual ~PreviewEnv() = default;
  virtual SqliteStorePtr store() = 0;
  virtual std::shared_ptr<HistoryHost> history_host() = 0;
  virtual std::shared_ptr<BackfillRegistry> backfill_registry() = 0;
  virtual std::int64_t preview_cursor(const std::string& chat_id) = 0;
  virtual void prepare_chat_record(const std::string& chat_id) = 0;
  virtual void note_preview_count(const std::string& chat_id, std::uint64_t count) = 0;
  virtual std::int64_t now_unix() = 0;
};

/// After the activation gate: checks the chat again and starts the preview run. `counter`: the
/// queue's count for this job; 0 on its first pass, which reports the chat's count beforehand.
std::variant<PreviewJobResult, ClaimedRun> start_chat_preview(PreviewEnv& env, const std::string& chat_id,
                                                              std::uint32_t counter);

/// The run's end: its outcome, or the text of the failure that ended its task.
using PreviewRunEnd = std::variant<BackfillOutcome, std::string>;
PreviewJobResult finish_chat_preview(std::string_view chat_id, const PreviewRunEnd& end);

}  // namespace corvetail::core
