#pragma once
// The inbox node's keeping rules inside the test, reached by the private chat's HTTP leg: each
// request goes through the node's own HTTP forms and keeping service, on the test's clocks, so
// the chat meets what a real inbox node answers. Nodes the test names silent do not answer; a
// node told to refuse deletions answers every DELETE with that status, as a hostile or broken
// node may.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/pchat/transport/node_transport.hpp"
#include "core/node/kept_records.hpp"
#include "core/node/store_http.hpp"
#include "core/node/store_keeping.hpp"
#include "p2p/core/manual_timer.hpp"

namespace corvetail::app::pchat::testing {

class InProcessInboxNode {
 public:
  /// Without `limits`, no request is ever refused for its rate.
  InProcessInboxNode(std::function<std::int64_t()> unix_now, std::shared_ptr<p2p::ManualTimerSource> timers,
                     std::optional<core::KeepingLimits> limits = std::nullopt)
      : unix_now_(std::move(unix_now)),
        timers_(std::move(timers)),
        keeper_(core::KeptRecords::open(std::nullopt).value(), limits ? *limits : unlimited()) {}

  /// The limits of a real node on the owner's signed requests alone (for a test to fill an
  /// inbox at once).
  static core::KeepingLimits posting_freely(core::KeepingLimits limits = {}) {
    limits.per_requester = limits.per_open_key = limits.posts_per_requester = {1e9, 1e9};
    return limits;
  }

  /// Drops an item into `addr` as another person's program does; its id.
  std::string post(const std::string& addr, const Bytes& item) {
    auto served = keeper_.serve(core::store_wire::InboxPost{addr, item}, "203.0.113.9", now());
    const auto* answer = std::get_if<core::store_wire::Answer>(&served.reply);
    if (!answer || !answer->id) return "";
    held.insert(*answer->id);
    return *answer->id;
  }

  NodeCallResult answer(const NodeRequest& request) {
    const auto method = std::string(node_method_text(request.method));
    auto head = core::store_wire::store_http_head(method, request.path, request.body.size());
    if (auto* refused = std::get_if<core::store_wire::HttpShapedAnswer>(&head)) return response(*refused);
    auto op = core::store_wire::store_http_operation(method, request.path, request.headers, request.body);
    if (auto* refused = std::get_if<core::store_wire::HttpShapedAnswer>(&op)) return response(*refused);
    const auto& operation = std::get<core::store_wire::StoreOp>(op);
    if (refuse_deletions != 0 && std::holds_alternative<core::store_wire::InboxDelete>(operation)) {
      ++deletions;
      return NodeResponse{refuse_deletions, {}, to_bytes(R"({"error":"unavailable"})")};
    }
    const auto served = keeper_.serve(operation, "198.51.100.1", now());
    if (const auto* removal = std::get_if<core::store_wire::InboxDelete>(&operation)) {
      ++deletions;
      const auto* answer = std::get_if<core::store_wire::Answer>(&served.reply);
      if (answer && answer->status == 200) held.erase(removal->id);
    }
    return response(core::store_wire::store_http_answer(served.reply, operation, "12D3KooWInProcess"));
  }

  /// The ids of the items posted and not deleted yet.
  std::set<std::string> held;
  /// DELETE requests that reached the node.
  int deletions = 0;
  /// When not 0, the status every DELETE is answered with, the item staying.
  std::uint16_t refuse_deletions = 0;

 private:
  core::ServeTime now() const { return {static_cast<std::uint64_t>(unix_now_()), timers_->now()}; }
  static NodeResponse response(const core::store_wire::HttpShapedAnswer& answer) {
    return NodeResponse{answer.status, answer.headers, answer.body};
  }

  std::function<std::int64_t()> unix_now_;
  std::shared_ptr<p2p::ManualTimerSource> timers_;
  static core::KeepingLimits unlimited() {
    core::KeepingLimits limits;
    limits.per_requester = {100'000, 100'000};
    limits.per_owner = {100'000, 100'000};
    limits.per_open_key = {100'000, 100'000};
    limits.posts_per_requester = {100'000, 100'000};
    return limits;
  }

  core::StoreKeeper keeper_;
};

}  // namespace corvetail::app::pchat::testing
