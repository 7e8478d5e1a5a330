/*
 * Turns the interface's media requests into fetch work: arguments are checked first, the store and
 * disk tests run as blocking work, and the outcome becomes a JSON answer. The object prefetch is a
 * coroutine, because after its tests it still has to await the network requests; the video start
 * and the on-demand fetch finish inside one blocking call. Both prefetches go through local tests
 * before any request, and the first test that applies decides the answer. While the user is busy
 * with media they defer the object instead of requesting it.
 */
#include "app/commands/media/on_demand_commands.hpp"

#include <spdlog/spdlog.h>

#include "app/commands/media/download_control_commands.hpp"
#include "app/commands/media/on_demand/author_hint.hpp"
#include "app/commands/media/on_demand/deferred_prefetch.hpp"
#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/commands/media/on_demand/prefetch.hpp"
#include "app/commands/run_blocking.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/downloads/scheduler_cid.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

struct MediaAsk {
  std::string cid;
  std::optional<std::string> author;
};

// The cid must pass is_scheduler_cid before a command uses it. An absent author is a valid result
// holding an empty optional; only a failed read of the argument is an error, hence the two levels
// to unwrap.
ArgResult<MediaAsk> media_ask(const CommandArgs& args) {
  auto cid = args.text("cid");
  if (!cid) return tl::unexpected(cid.error());
  if (!downloads::is_scheduler_cid(*cid)) return tl::unexpected(std::string(kInvalidMediaId));
  auto author = args.optional_text("author");
  if (!author) return tl::unexpected(author.error());
  return MediaAsk{std::move(*cid), std::move(*author)};
}

// The text goes through to_json, so the answer is a JSON string rather than bare text.
CommandAnswer status(std::string_view text) { return to_json(text); }

/// What a prefetch decides on disk, before anything touches the network.
enum class PrefetchStep : std::uint8_t { Disabled, OnDisk, Parked, LeftForUser, Deferred, Request };

// Returns at the first test that applies. The hint is written only after the earlier tests, so
// Disabled, OnDisk, Parked and LeftForUser leave it as the caller set it. It reads the store and
// the disk, so it belongs on the blocking pool.
PrefetchStep decide_prefetch(const MediaFetchContext& context, const FetchAccount& account, const MediaAsk& ask,
                             std::optional<p2p::PeerId>& hint) {
  if (!context.records().prefetch_enabled.load()) return PrefetchStep::Disabled;
  if (object_on_disk(*account.store, account.data_folder, ask.cid)) return PrefetchStep::OnDisk;
  const std::string_view short_cid = truncate_utf8(ask.cid, 16);
  if (context.state.downloads->park->park_state(ask.cid)) {
    spdlog::debug("[PREFETCH] {} aparcado (not-found conocido) — respuesta negativa local, sin red", short_cid);
    return PrefetchStep::Parked;
  }
  if (left_for_user(context, ask.cid)) {
    spdlog::debug("[PREFETCH] {} detenido por el usuario o quitado por una limpieza — solo se trae si se abre", short_cid);
    return PrefetchStep::LeftForUser;
  }
  // Worked out before the busy check because both outcomes need it: a deferral passes it on, and a
  // request hands it back to the caller.
  hint = author_hint(ask.author, account.own, ask.cid, "[PREFETCH]");
  if (!foreground_active(context)) return PrefetchStep::Request;
  spdlog::info("[PREFETCH] {} difiere la precarga (reproducción/gesto activo) — reanudará en reposo", short_cid);
  defer_prefetch(context, kDeferredPrefetch, ask.cid, hint);
  return PrefetchStep::Deferred;
}

p2p::Task<CommandAnswer> run_prefetch(MediaFetchContext context, FetchAccount account, MediaAsk ask) {
  // The lambda holds its own copies of context, account and ask, so the coroutine's are still
  // there for the request that follows the await.
  auto deciding = on_blocking_pool<std::pair<PrefetchStep, std::optional<p2p::PeerId>>>(
      [context, account, ask] {
        std::optional<p2p::PeerId> hint;
        const auto step = decide_prefetch(context, account, ask, hint);
        return std::pair{step, hint};
      },
      {PrefetchStep::Disabled, std::nullopt});
  const auto [step, hint] = co_await std::move(deciding);
  // Only Request goes on past the switch; the other steps end the coroutine with their status and
  // send no request.
  switch (step) {
    case PrefetchStep::Disabled: co_return status("disabled");
    case PrefetchStep::OnDisk: co_return status("on_disk");
    case PrefetchStep::Parked: co_return status("parked");
    case PrefetchStep::LeftForUser: co_return status("skipped");
    case PrefetchStep::Deferred: co_return status("deferred");
    case PrefetchStep::Request: break;
  }
  auto requesting = prefetch_request(context, account, ask.cid, hint);
  co_await std::move(requesting);
  co_return status("requested");
}

/// `prefetch_video_start`'s tests in their order; blocking (store and disk).
std::string_view video_start(const MediaFetchContext& context, const FetchAccount& account, const MediaAsk& ask) {
  if (!context.records().prefetch_enabled.load()) return "disabled";
  // Parked and on-disk objects both answer "skipped" here, so the order of these two tests does
  // not show in the answer, unlike in decide_prefetch, where each has its own status.
  if (context.state.downloads->park->park_state(ask.cid)) return "skipped";
  if (object_on_disk(*account.store, account.data_folder, ask.cid)) return "skipped";
  // The background lane would refuse it: answering "requested" would promise a start that never comes.
  if (left_for_user(context, ask.cid)) {
    spdlog::debug("[ARRANQUE] {} detenido por el usuario o quitado por una limpieza — solo se trae si se abre",
                  truncate_utf8(ask.cid, 16));
    return "skipped";
  }
  // Comes after the left_for_user test, so a stopped download is not announced even when its first
  // bytes are here. A ready start needs no request: the event carries the cid and the function
  // ends.
  if (partial_start_ready(account.data_folder, ask.cid)) {
    context.events->emit("media-start-ready", to_json(ask.cid));
    return "announced";
  }
  const auto hint = author_hint(ask.author, account.own, ask.cid, "[ARRANQUE]");
  if (foreground_active(context)) {
    spdlog::info("[ARRANQUE] {} difiere su precarga (reproducción/gesto activo) — reanudará en reposo",
                 truncate_utf8(ask.cid, 16));
    defer_prefetch(context, kDeferredHeadStart, ask.cid, hint);
    return "deferred";
  }
  request_head_start(context, ask.cid, hint, account.own);
  return "requested";
}

}  // namespace

std::span<const CommandEntry> on_demand_commands() {
  // Static, because the returned span points into the table after the function has ended.
  static constexpr CommandEntry kTable[] = {
      {"fetch_media_on_demand", fetch_media_on_demand},
      {"prefetch_media", prefetch_media},
      {"prefetch_video_start", prefetch_video_start},
  };
  return kTable;
}

CommandFuture fetch_media_on_demand(CommandEnv env, CommandArgs args) {
  auto ask = media_ask(args);
  if (!ask) return ready_answer(command_failure(ask.error()));
  auto group_id = args.text("groupId");
  if (!group_id) return ready_answer(command_failure(group_id.error()));
  auto origin = args.optional_text("origin");
  if (!origin) return ready_answer(command_failure(origin.error()));
  // The view points into origin, which outlives this call; the lambda keeps only the resulting
  // FetchOrigin.
  const FetchOrigin from = fetch_origin_from_text(*origin ? std::optional<std::string_view>(**origin) : std::nullopt);
  return run_blocking([context = command_fetch_context(env.state, env.events), ask = std::move(*ask), from]() -> CommandAnswer {
    // Four arguments select the fetch itself, not this two-argument command of the same name. The
    // answer is null whatever the fetch goes on to do.
    fetch_media_on_demand(context, ask.cid, ask.author, from);
    return null_answer();
  });
}

CommandFuture prefetch_media(CommandEnv env, CommandArgs args) {
  auto ask = media_ask(args);
  if (!ask) return ready_answer(command_failure(ask.error()));
  // With no account the answer is "disabled", the same as when prefetching is switched off. The
  // coroutine takes context, account and ask by value, so it does not depend on this function's
  // locals.
  auto account = fetch_account(env.state);
  if (!account) return ready_answer(status("disabled"));
  return p2p::boxed(run_prefetch(command_fetch_context(env.state, env.events), std::move(*account), std::move(*ask)));
}

CommandFuture prefetch_video_start(CommandEnv env, CommandArgs args) {
  auto ask = media_ask(args);
  if (!ask) return ready_answer(command_failure(ask.error()));
  return run_blocking([context = command_fetch_context(env.state, env.events), ask = std::move(*ask)]() -> CommandAnswer {
    // Looked up inside the blocking call, where it stays alive until video_start, which holds it
    // only by reference, has returned.
    auto account = fetch_account(context.state);
    return status(account ? video_start(context, *account, ask) : std::string_view("disabled"));
  });
}

}  // namespace corvetail::app
