#pragma once
// PreparationPermit: the single permit under which every answer to a peer is prepared, so at
// most one history page, thumbnail batch or reconciliation answer is being built in the whole
// node. Jobs wait in the order they came, without holding a thread while they wait: the job
// that ends starts the next one. `spawn` runs the drain on the blocking pool (in place in tests).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace corvetail::core {

class PreparationPermit : public std::enable_shared_from_this<PreparationPermit> {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  static std::shared_ptr<PreparationPermit> create(Spawn spawn);

  /// Runs `job` once every job submitted before it has run. A job that throws is logged and
  /// counts as run.
  void submit(std::function<void()> job);
  std::size_t waiting() const;

 private:
  explicit PreparationPermit(Spawn spawn) : spawn_(std::move(spawn)) {}
  void drain();

  Spawn spawn_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
};

}  // namespace corvetail::core
