#pragma once
// Stands in for the network side: keeps every publication the commands offer.
#include <mutex>
#include <string>
#include <vector>

#include "app/state/state_publish.hpp"

namespace corvetail::app::testing {

class PublishedCapture final : public GossipOutlet {
 public:
  struct Publication {
    std::string topic;
    Bytes data;
  };

  bool offer(std::string topic, Bytes data) override {
    std::lock_guard lock(mutex_);
    publications_.push_back({std::move(topic), std::move(data)});
    return true;
  }

  std::vector<Publication> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(publications_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Publication> publications_;
};

}  // namespace corvetail::app::testing
