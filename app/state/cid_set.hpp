#pragma once
// A set of content ids shared between threads: one task writes it, others ask it. One mutex,
// held for one lookup or change.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace corvetail::app {

class CidSet {
 public:
  bool contains(std::string_view cid) const;
  void insert(std::string cid);
  /// Whether it was there.
  bool erase(std::string_view cid);
  void clear();
  bool empty() const;
  /// A copy, taken under the lock.
  std::set<std::string, std::less<>> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> cids_;
};

}  // namespace corvetail::app
