#pragma once
// The sibling resume's view of the node. The group opening it compares with is the one the
// group-opening command records (the group and the devices' version at that moment): a new
// record (another group, or the same group at another version) is a new opening, which clears
// `resumed`. The return counter is that same devices' version, which grows with every return.
// A return is waited for on the devices' table: its arrival count grows.
#include "app/downloads/sibling/sibling_resume.hpp"
#include "app/state/state.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app::downloads {

class NodeSiblingHost final : public SiblingResumeHost {
 public:
  NodeSiblingHost(AppState state, std::shared_ptr<SiblingResumeState> resume)
      : state_(std::move(state)), resume_(std::move(resume)) {}

  /// The group open now, after bringing the resume state up to the latest opening.
  std::optional<std::string> open_group() override;
  std::uint64_t sibling_mark() override;
  bool can_resume() override;
  bool backfill_running(const std::string& group) override;
  bool backfill_asks_sibling(const std::string& group) override;
  void stop_backfill(const std::string& group) override;
  std::string start_backfill(const std::string& group) override;
  p2p::BoxFuture<void> wait_for_sibling_return() override;

 private:
  AppState state_;
  std::shared_ptr<SiblingResumeState> resume_;
};

/// A new opening in `record` replaces the one `resume` holds and clears `resumed`.
void follow_group_opening(const std::optional<OpenScreen>& record, SiblingResumeState& resume);

/// The "sibling_resume_task" slot: the return watcher over the node's host.
void start_sibling_resume(asio::io_context& io, const AppState& state);

}  // namespace corvetail::app::downloads
