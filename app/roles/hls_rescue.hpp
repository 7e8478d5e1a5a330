#pragma once
// The rescue of a video whose HLS pieces the player waits for while nobody brings its whole
// file: the whole object is fetched the way the on-demand fetch does it, with the origin
// "rescue", on a task of its own that nobody waits for; a failure only reaches the log.
#include <functional>
#include <string>

#include "p2p/core/future.hpp"
#include "p2p/core/task.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::roles {

/// The on-demand fetch of an object with no group, no author and the origin "rescue"; the
/// failure's text when it could not be asked for.
using RescueFetch = std::function<Result<void>(const std::string& cid)>;

/// One rescue; it ends once the fetch is asked for.
p2p::Task<void> hls_rescue_task(RescueFetch fetch, std::string cid);

/// What the derived-piece dispatcher calls for a rescue request: the rescue started through
/// `spawn`, detached.
void on_derived_piece_wanted(const std::function<void(p2p::BoxFuture<void>)>& spawn, RescueFetch fetch,
                             std::string cid);

}  // namespace corvetail::app::roles
