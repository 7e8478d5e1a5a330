#pragma once
// FullPassBook: the full-pass ledger behind its mutex, with the three ways the history saver
// reaches it — after every stored page nobody waits for, for every failed request nobody waits
// for, and on the saver's minute tick. The saver runs one of them at a time; the mutex keeps
// anyone else who reads the ledger out while it does.
//
//   auto book = std::make_shared<FullPassBook>(host);
//   book->attach(saver_setup);   // sets the saver's page_step, request_failed and tick hooks
#include <memory>
#include <mutex>

#include "app/swarm_task/history/full_pass_steps.hpp"
#include "app/swarm_task/history/history_saver.hpp"

namespace corvetail::app::swarm_task {

class FullPassBook : public std::enable_shared_from_this<FullPassBook> {
 public:
  explicit FullPassBook(FullPassHost host) : host_(std::move(host)) {}

  void attach(HistorySaverSetup& saver);
  PageStepResult page_step(const SavedPageStep& saved);
  void request_failed(const RequestFailed& failed);
  void tick();

  /// A copy of the ledger as it stands, for status and tests.
  FullPassLedger snapshot() const;

 private:
  FullPassHost host_;
  mutable std::mutex mutex_;
  FullPassLedger ledger_;
};

/// What the page step needs of a saved page.
PageStepEntry page_step_entry(const PageOrigin& origin);
PageStepItem page_step_item(const SavedPageStep& saved);

}  // namespace corvetail::app::swarm_task
