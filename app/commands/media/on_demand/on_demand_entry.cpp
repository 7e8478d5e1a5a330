// The entry step of an on-demand fetch, in its fixed order: disk, metered gate, what the user
// stopped, abandoned mark, head start, verification, source hub, park, gestures, then the
// in-flight set and the burst.
#include <spdlog/spdlog.h>

#include "app/commands/media/on_demand/author_hint.hpp"
#include "app/commands/media/on_demand/on_demand_fetch.hpp"
#include "app/commands/media/on_demand/prefetch.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/program/log_text.hpp"
#include "core/store/media_index.hpp"

namespace corvetail::app {
namespace {

using swarm_task::truncate_utf8;

std::string shown_path(const std::optional<std::string>& path) {
  return path ? "Some(\"" + *path + "\")" : std::string("None");
}

/// A parked object: lifted for the user's own gesture, and for Rescue or Batch only when the
/// park was transient. True when the fetch may go on.
bool lift_park(const MediaFetchContext& context, std::string_view cid, std::string_view short_cid, FetchOrigin origin) {
  auto& park = *context.state.downloads->park;
  // Most objects are not parked and pass here, with nothing lifted and no log line.
  if (!park.park_state(cid)) return true;
  if (origin == FetchOrigin::User) {
    park.unpark(cid);
    spdlog::info("[ON-DEMAND] {} aparcado pero gesto de usuario — aparcado levantado, ronda nueva", short_cid);
    return true;
  }
  // The origin is tested first because clear_transient_park changes the park; an automatic origin
  // must leave it as it is. A false answer means the park was not a transient one, and it holds
  // even against Rescue and Batch.
  if ((origin == FetchOrigin::Rescue || origin == FetchOrigin::Batch) && park.clear_transient_park(cid)) {
    spdlog::info("[ON-DEMAND] {} aparcado transitorio pero lo pide el usuario ({}) — levantado, ronda nueva", short_cid,
                 origin_name(origin));
    return true;
  }
  spdlog::info("[ON-DEMAND] {} aparcado (not-found conocido o reintentos agotados) — respuesta negativa local, sin red",
               short_cid);
  return false;
}

}  // namespace

// Each step may end the fetch, and the steps before it have already taken effect. The abandoned
// mark and a pending head start are therefore gone even when the answer is Verifying or
// ParkedNegative, while an automatic fetch turned away by the metered or stopped test has changed
// neither.
OnDemandOutcome start_fetch_on_demand(const MediaFetchContext& context, const FetchAccount& account,
                                      const std::string& cid, const std::optional<std::string>& author,
                                      FetchOrigin origin) {
  const std::string_view short_cid = truncate_utf8(cid, 16);
  spdlog::info("[ON-DEMAND-ENTRY] fetch_media_on_demand called cid={}", short_cid);
  auto& records = context.records();
  auto& downloads = *context.state.downloads;

  // Comes before the metered test because it needs no network: an automatic ask for an object on
  // disk is answered on a metered network too.
  if (object_on_disk(*account.store, account.data_folder, cid)) {
    auto stored = core::get_media_path(*account.store, cid);
    spdlog::info("[ON-DEMAND-EARLY-EXIT] {} already on disk (idx={}), emitting media-ready", short_cid,
                 shown_path(stored ? *stored : std::nullopt));
    announce_media_ready(context, cid);
    return OnDemandEarly::OnDisk;
  }
  // The flag is read at the moment of the ask, and nothing is kept for later: an automatic fetch
  // turned away here has to be asked again.
  if (!is_gesture(origin) && records.metered.load()) {
    spdlog::info("[ON-DEMAND] {} original automático ({}) con red medida — sin red (espera al gesto o a la Wi-Fi)",
                 short_cid, origin_name(origin));
    return OnDemandEarly::MeteredAutomatic;
  }
  // The express lane would take it, and the express request lift the mark the user's stop left.
  if (!is_gesture(origin) && left_for_user(context, cid)) {
    spdlog::info("[ON-DEMAND] {} original automático ({}) detenido por el usuario o quitado por una limpieza — solo "
                 "se trae si se abre",
                 short_cid, origin_name(origin));
    return OnDemandEarly::LeftForUser;
  }
  if (is_gesture(origin) && downloads.abandoned->clear_abandoned(cid)) {
    spdlog::info("[ON-DEMAND] {} pedido de nuevo ({}): deja de estar abandonado", short_cid, origin_name(origin));
  }
  // A pending head start of this video gives way to the fetch.
  (void)downloads.head_starts->head_start_take(cid);
  // A complete object waiting for its verdict needs no peers, so it goes to the express lane
  // alone. It does not enter the in-flight set, as no task will follow to take it out.
  if (context.state.is_media_verifying(cid)) {
    spdlog::info(
        "[ON-DEMAND] {} completa y verificándose — sin pedirla a la red; el exprés retiene el gesto hasta el veredicto",
        short_cid);
    const auto hint = author_hint(author, account.own, cid, "[ON-DEMAND]");
    // The own id fills the peer field when there is no usable author.
    context.lanes()->express(LaneRequest{hint.value_or(account.own), cid});
    return OnDemandEarly::Verifying;
  }
  if (origin == FetchOrigin::User) downloads.source_hub->set_deadline(cid);
  // The hub hears of the object before the park is judged, so a Batch object that stays parked is
  // enqueued all the same.
  if (origin == FetchOrigin::Batch) downloads.source_hub->enqueue(cid);
  if (!lift_park(context, cid, short_cid, origin)) return OnDemandEarly::ParkedNegative;

  const p2p::Instant now = context.now();
  // Recorded before the in-flight test, so a repeated ask for an object already being fetched
  // still counts.
  records.gestures.record(cid, now, kOnDemandGesturesKept);
  // Test and insertion happen under one lock, so of two concurrent asks for one object only one
  // gets a plan. The result has three values: nothing when the object is already in flight, true
  // for the first of a burst, false for one that joins.
  std::optional<bool> first_of_burst = records.on_demand_in_flight.locked([&](auto& in_flight) -> std::optional<bool> {
    if (in_flight.contains(cid)) return std::nullopt;
    // Must be read before the insertion, after which the set is never empty.
    const bool nothing_else = in_flight.empty();
    in_flight.insert(cid);
    // With nothing in flight, a User ask for A gives true, unless the player is active on A; an
    // ask for B while A is still in flight gives false. The task cancels the other downloads only
    // on true.
    return origin == FetchOrigin::User && nothing_else && !records.player.active(cid, now);
  });
  // Tests whether there is a value, not the flag inside: a plain false goes on to the plan.
  if (!first_of_burst) {
    spdlog::info("[ON-DEMAND] {} ya en curso — no relanzo (dedup)", short_cid);
    return OnDemandEarly::AlreadyInFlight;
  }
  // The object is now in the in-flight set, and the task's end is what takes it out. A caller must
  // run the plan it gets; a dropped one would leave later asks answered with AlreadyInFlight.
  return FetchOnDemandPlan{cid, author_hint(author, account.own, cid, "[ON-DEMAND]"), *first_of_burst,
                           origin == FetchOrigin::User};
}

Result<void> fetch_media_on_demand(const MediaFetchContext& context, const std::string& cid,
                                   const std::optional<std::string>& author, FetchOrigin origin) {
  auto account = fetch_account(context.state);
  if (!account) {
    spdlog::info("[ON-DEMAND] {} pedido antes de abrir la cuenta — se ignora", truncate_utf8(cid, 16));
    return fail("la cuenta aún no está abierta");
  }
  auto outcome = start_fetch_on_demand(context, *account, cid, author, origin);
  if (auto* plan = std::get_if<FetchOnDemandPlan>(&outcome)) {
    context.spawn(p2p::boxed(fetch_on_demand_task(context, std::move(*plan))));
  }
  // Success means that the ask was handled, not that the object came: the early outcomes, a parked
  // object's included, end here as well.
  return {};
}

std::function<void(std::string cid)> media_server_fetch_wish(MediaFetchContext context) {
  // A wish has nobody to report to, so the failure before the account is open is dropped here; the
  // rescue below passes it on.
  return [context = std::move(context)](std::string cid) {
    (void)fetch_media_on_demand(context, cid, std::nullopt, FetchOrigin::User);
  };
}

std::function<Result<void>(const std::string& cid)> media_server_rescue_fetch(MediaFetchContext context) {
  // Rescue counts as a gesture, so it passes the metered test, but unlike User it lifts only a
  // transient park.
  return [context = std::move(context)](const std::string& cid) {
    return fetch_media_on_demand(context, cid, std::nullopt, FetchOrigin::Rescue);
  };
}

}  // namespace corvetail::app
