/*
 * Reports the content filter's counts and switches the moderation filter. The switch lives in
 * memory, where get_filter_enabled reads it without the store, and is also written to the
 * settings. The status comes from the store on the blocking pool, and neither command that uses
 * the store fails when none is open.
 */
#include "app/commands/safety/safety_commands.hpp"

#include "app/commands/run_blocking.hpp"
#include "core/store/blocklist.hpp"
#include "core/store/foreign_claims.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

struct ContentFilterStatus {
  std::int64_t sha256_count = 0;
  std::int64_t phash_count = 0;
  std::int64_t blocked_events = 0;
  std::string last_update = "Nunca";
};

void write_value(JsonWriter& writer, const ContentFilterStatus& status) {
  writer.begin_object();
  writer.member("csam_active", true);
  writer.member("terrorism_active", true);
  writer.member("blocklist_sha256_count", status.sha256_count);
  writer.member("blocklist_phash_count", status.phash_count);
  writer.member("total_blocked_events", status.blocked_events);
  writer.member("last_blocklist_update", status.last_update);
  writer.end_object();
}

ContentFilterStatus read_status(core::SqliteStore& store) {
  ContentFilterStatus status;
  status.sha256_count = core::count_blocked_hashes(store, "sha256");
  status.phash_count = core::count_blocked_hashes(store, "phash");
  status.blocked_events = core::count_blocked_events(store);
  // Two tests are needed because the read may fail, or succeed with no value; in both cases the
  // text stays Nunca.
  if (auto stored = core::get_config(store, "content_filter:last_update"); stored && *stored) status.last_update = **stored;
  return status;
}

}  // namespace

std::span<const CommandEntry> safety_commands() {
  static constexpr CommandEntry kTable[] = {
      {"get_content_filter_status", get_content_filter_status},
      {"set_filter_enabled", set_filter_enabled},
      {"get_filter_enabled", get_filter_enabled},
  };
  return kTable;
}

CommandFuture get_content_filter_status(CommandEnv env, CommandArgs) {
  // The store pointer is fetched before the job is queued and kept by it, so a later change of the
  // cell does not affect the job.
  return run_blocking([store = env.state.store_cell->get()]() -> CommandAnswer {
    // With no store open the defaults are the answer: three zero counts and Nunca.
    return json_answer(store ? read_status(*store) : ContentFilterStatus{});
  });
}

CommandFuture set_filter_enabled(CommandEnv env, CommandArgs args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return ready_answer(command_failure(enabled.error()));
  // Set before the job is queued, so the new value holds at once, even with no store open to keep
  // it.
  env.state.moderation_filter->store(*enabled);
  return run_blocking([store = env.state.store_cell->get(), on = *enabled]() -> CommandAnswer {
    if (!store) return null_answer();
    // A failed write leaves the switch changed for this run only.
    (void)core::set_config(*store, "moderation:filter_enabled", on ? "true" : "false");
    core::claim_foreign_key(*store, "mod/filter");
    return null_answer();
  });
}

CommandFuture get_filter_enabled(CommandEnv env, CommandArgs) {
  return ready_answer(json_answer(env.state.moderation_filter->load()));
}

}  // namespace corvetail::app
