// The user's report of a group message with a reason: once per message, never on a message the
// user liked, weighed, signed, stored and published; enough weight of reports hides the message
// here at once.
#include <spdlog/spdlog.h>

#include "app/commands/groups/group_command_support.hpp"
#include "app/commands/messages/judgment_common.hpp"
#include "app/commands/messages/message_commands.hpp"
#include "app/commands/run_blocking.hpp"
#include "core/records/gossip_envelope.hpp"
#include "core/records/moderation_signing.hpp"
#include "core/store/messages_read.hpp"
#include "core/store/moderation_votes.hpp"
#include "core/store/report_hiding.hpp"
#include "core/store/reputation_rows.hpp"
#include "core/store/store_clock.hpp"
#include "core/util/uuid.hpp"
#include "p2p/util/short_id.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// Said both when the early check finds a report and when the store declines to add a second one.
constexpr const char* kAlreadyReported = "Ya reportaste este mensaje";

void hide_when_heavy_enough(core::SqliteStore& store, const core::ContentReport& report, double weighted_sum) {
  // A failed read does not stop the check: the threshold is then taken for the fallback text.
  const std::string text = core::get_message_text(store, report.message_id).value_or("");
  // The threshold depends on the message's text, and a sum that just equals it already hides the
  // message.
  if (weighted_sum >= core::hiding_threshold(text)) {
    (void)core::upsert_tombstone(store, report.message_id, report.group_id, weighted_sum, report.timestamp);
  }
}

CommandAnswer report(const AppState& state, const std::string& message_id, const std::string& group_id,
                     const std::string& reason) {
  auto open = open_account(state);
  if (!open) return command_failure(open.error());
  auto& store = *open->store;
  if (auto allowed = ensure_not_private_chat(store, group_id); !allowed) return command_failure(allowed.error());
  const std::string me = open->identity->peer_id.to_base58();
  // A failed lookup passes as "not reported", so this check is only an early answer; the result of
  // add_report below still stops a repeat.
  if (core::has_reported(store, group_id, message_id, me).value_or(false)) return command_failure(kAlreadyReported);
  if (core::has_liked(store, group_id, message_id, me).value_or(false)) {
    return command_failure("No puedes reportar un mensaje al que diste like");
  }
  // Weighed only after the refusals, so a refused report does not start a reputation row.
  const Judge judge = weigh_judge(*open, group_id);
  core::ContentReport report{core::uuid_v4(), message_id, group_id, {}, judge.score, reason,
                             core::store_now_seconds(), {}};
  // Signing comes once the score, reason and time are set, and before the signature is copied into
  // the stored row and the record is encoded for the group.
  core::sign_report(report, open->identity->keypair);
  auto stored = core::add_report(store, {report.id, message_id, group_id, me, report.reporter_score, reason,
                                         report.timestamp, report.signature});
  if (!stored) return command_failure(stored.error().message);
  // Success holding false means no new row was added. Leaving here keeps a repeat from raising the
  // reporter's count or being published again.
  if (!*stored) return command_failure(kAlreadyReported);
  (void)core::count_report_made(store, group_id, me);
  // Read after the report is stored, so that its own weight can count towards hiding. A failed
  // read gives 0.0 and does not undo the report.
  const double weighted_sum = core::get_report_score_sum(store, group_id, message_id).value_or(0.0);
  hide_when_heavy_enough(store, report, weighted_sum);
  // The report is already stored and the hiding decided, so neither depends on this publication.
  // The prefix keeps these send ids apart from those of likes.
  publish_judgment(state, *open, group_id, "report:" + report.id, core::envelope_type::content_report,
                   core::encode_content_report(report), report.timestamp);
  // Only the length of the reason is logged, not its words.
  spdlog::info("Reported message {} in group {} (motivo de {} bytes, weighted_sum: {:.2f})",
               message_chars(message_id), utf8_prefix(group_id, 8), reason.size(), weighted_sum);
  return null_answer();
}

}  // namespace

CommandFuture report_message(CommandEnv env, CommandArgs args) {
  auto message_id = args.text("messageId");
  if (!message_id) return ready_answer(command_failure(message_id.error()));
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto reason = args.text("reason");
  if (!reason) return ready_answer(command_failure(reason.error()));
  // By now the three arguments have been read, so a missing one is answered without using a
  // blocking thread.
  return run_blocking([state = env.state, message_id = std::move(*message_id), group_id = std::move(*group_id),
                       reason = std::move(*reason)] { return report(state, message_id, group_id, reason); });
}

}  // namespace corvetail::app
