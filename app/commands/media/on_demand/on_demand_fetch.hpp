#pragma once
// Fetching a media object now because the interface (or a background task) needs it. The entry step
// decides at once, with short locks and store reads and never waiting on the network, whether
// network work is needed: not when the object is on disk (the interface hears "media-ready"), being
// verified, parked as not found for an automatic origin, already being fetched, or asked
// automatically on a metered network or after the user stopped it (or a clean-up removed it).
// Otherwise it gives the plan of a task that the caller starts and does not wait for: the task asks
// the recent holders and the author directly, hands the object to the express lane and, for objects
// up to 10 MiB with desktop peers connected, broadcasts a whole-object request and looks at the
// disk on a fixed schedule for about 66 s. The object stays in the in-flight set from the entry
// step until the task ends, on every path.
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/commands/media/on_demand/fetch_origin.hpp"
#include "app/commands/media/on_demand/media_fetch_context.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app {

inline constexpr std::uint64_t kLargeObjectBytes = 10'485'760;

enum class OnDemandEarly : std::uint8_t {
  OnDisk = 0,
  Verifying = 1,
  ParkedNegative = 2,
  AlreadyInFlight = 3,
  MeteredAutomatic = 4,
  /// Asked automatically for what the user stopped or a clean-up removed: only the user brings
  /// it back.
  LeftForUser = 5,
};

/// What the fetch task carries from the entry step.
struct FetchOnDemandPlan {
  std::string cid;
  std::optional<p2p::PeerId> author;
  bool first_of_burst = false;
  bool is_user = false;
};

using OnDemandOutcome = std::variant<OnDemandEarly, FetchOnDemandPlan>;

/// The entry step; `cid` is 64 lower-case hex digits.
OnDemandOutcome start_fetch_on_demand(const MediaFetchContext& context, const FetchAccount& account,
                                      const std::string& cid, const std::optional<std::string>& author,
                                      FetchOrigin origin);

/// The task of a plan; it ends within about 66 s plus its awaited requests.
p2p::Task<void> fetch_on_demand_task(MediaFetchContext context, FetchOnDemandPlan plan);

/// The entry step and, when it plans a task, that task started beside the caller. Before
/// start-up has the account, a line is logged and the fetch fails.
Result<void> fetch_media_on_demand(const MediaFetchContext& context, const std::string& cid,
                                   const std::optional<std::string>& author, FetchOrigin origin);

/// The media server's wish for an object it cannot serve (the debug route's, a whole video's):
/// the on-demand fetch with no author and the user's origin. Any thread.
std::function<void(std::string cid)> media_server_fetch_wish(MediaFetchContext context);

/// The rescue of a whole object the media server wants: the on-demand fetch with no author and
/// the origin "rescue"; it fails before the account is open. Any thread.
std::function<Result<void>(const std::string& cid)> media_server_rescue_fetch(MediaFetchContext context);

}  // namespace corvetail::app
