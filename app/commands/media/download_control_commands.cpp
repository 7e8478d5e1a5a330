/*
 * Checks the arguments of six media commands and changes shared state that the transfer code
 * reads. Whatever argument a command takes is judged before any state changes, so a refused call
 * leaves everything as it was. The cancels and the seek finish within the call and return a ready
 * answer. The attention and prefetch commands hand their remaining work to run_blocking, in
 * lambdas that hold their own captures because they may run after the call returns.
 */
#include "app/commands/media/download_control_commands.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/media/on_demand/media_attention.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/program/log_text.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

/// The `cid` argument when it is a content id the scheduler takes.
ArgResult<std::string> media_id(const CommandArgs& args) {
  // An error from reading the argument passes through unchanged; only text that was read is
  // tested, and a refused id gets the fixed message.
  auto cid = args.text("cid");
  if (cid && !downloads::is_scheduler_cid(*cid)) return tl::unexpected(std::string(kInvalidMediaId));
  return cid;
}

long long whole_ms(p2p::Duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

std::span<const CommandEntry> download_control_commands() {
  static constexpr CommandEntry kTable[] = {
      {"cancel_upload", cancel_upload},
      {"cancel_media_download", cancel_media_download},
      {"cancel_all_media_downloads", cancel_all_media_downloads},
      {"seek_media_download", seek_media_download},
      {"set_media_attention", set_media_attention},
      {"set_prefetch_enabled", set_prefetch_enabled},
  };
  // The table has static storage, so the span stays valid after the return.
  return kTable;
}

CommandFuture cancel_upload(CommandEnv env, CommandArgs args) {
  auto upload_id = args.text("uploadId");
  if (!upload_id) return ready_answer(command_failure(upload_id.error()));
  // The loop goes on past a match, so every entry with this id gets the flag.
  for (const auto& entry : env.state.uploads->entries()) {
    if (entry.upload_id != *upload_id) continue;
    entry.cancelled->store(true);
    spdlog::info("[UPLOAD] Cancel requested for {}", *upload_id);
  }
  return ready_answer(null_answer());
}

CommandFuture cancel_media_download(CommandEnv env, CommandArgs args) {
  auto cid = media_id(args);
  if (!cid) return ready_answer(command_failure(cid.error()));
  env.state.downloads->source_hub->remove(*cid);
  env.state.downloads->lanes.cancel_requests->insert(*cid);
  return ready_answer(null_answer());
}

CommandFuture cancel_all_media_downloads(CommandEnv env, CommandArgs) {
  env.state.downloads->source_hub->clear();
  env.state.downloads->lanes.gesture_flag->store(true);
  return ready_answer(null_answer());
}

CommandFuture seek_media_download(CommandEnv env, CommandArgs args) {
  auto cid = media_id(args);
  if (!cid) return ready_answer(command_failure(cid.error()));
  auto offset = args.unsigned_integer("byteOffset");
  if (!offset) return ready_answer(command_failure(offset.error()));
  const std::string_view short_cid = truncate_utf8(*cid, 16);
  auto& records = *env.state.media_commands;
  // The gate's verdict only chooses the log line: a routed seek and one dropped after a recent
  // exact hint are logged, any other outcome is not, and the answer is null in each case.
  const auto gated = records.seek_gate.gate(*cid, *offset, env.state.timers->now(), *records.lanes());
  if (const auto* routed = std::get_if<seek_gate::Routed>(&gated)) {
    spdlog::info("[CMD] seek_media_download: cid={} byte_offset={} (accepted, last={})", short_cid, *offset,
                 routed->previous);
  } else if (const auto* coalesced = std::get_if<seek_gate::Coalesced>(&gated)) {
    spdlog::info("[CMD] seek_media_download: cid={} byte_offset={} descartado: pista exacta reciente (hace {} ms, byte {})",
                 short_cid, *offset, whole_ms(coalesced->ago), coalesced->target);
  }
  return ready_answer(null_answer());
}

CommandFuture set_media_attention(CommandEnv env, CommandArgs args) {
  auto cid = args.optional_text("cid");
  if (!cid) return ready_answer(command_failure(cid.error()));
  // The outer layer of `cid` holds a read error, the inner one is empty for a null argument, which
  // skips the id test and is passed on as it is.
  if (*cid && !downloads::is_scheduler_cid(**cid)) return ready_answer(command_failure(kInvalidMediaId));
  return run_blocking([context = command_fetch_context(env.state, env.events), cid = std::move(*cid)]() -> CommandAnswer {
    // Without an account nothing changes, and the answer is still null.
    if (auto account = fetch_account(context.state)) set_attention(context, *account, cid);
    return null_answer();
  });
}

CommandFuture set_prefetch_enabled(CommandEnv env, CommandArgs args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) return ready_answer(command_failure(enabled.error()));
  // Stored before the write is queued, so the switch holds even when there is no store or the
  // write fails; a failed write is reported but does not turn the switch back.
  env.state.media_commands->prefetch_enabled.store(*enabled);
  return run_blocking([store = env.state.store_cell->get(), on = *enabled]() -> CommandAnswer {
    if (!store) return null_answer();
    if (auto written = core::set_config(*store, "media:prefetch_enabled", on ? "1" : "0"); !written) {
      return command_failure(written.error().message);
    }
    spdlog::info("[CMD] set_prefetch_enabled: {}", on);
    return null_answer();
  });
}

}  // namespace corvetail::app
