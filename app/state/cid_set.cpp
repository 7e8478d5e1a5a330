/*
 * Guards each operation on an ordered set with one mutex. Two calls are not one step: after
 * contains, another thread may change the set, so act on the result of erase instead.
 */
#include "app/state/cid_set.hpp"

namespace corvetail::app {

bool CidSet::contains(std::string_view cid) const {
  std::lock_guard lock(mutex_);
  return cids_.contains(cid);
}

void CidSet::insert(std::string cid) {
  std::lock_guard lock(mutex_);
  cids_.insert(std::move(cid));
}

bool CidSet::erase(std::string_view cid) {
  std::lock_guard lock(mutex_);
  auto found = cids_.find(cid);
  if (found == cids_.end()) return false;
  cids_.erase(found);
  return true;
}

void CidSet::clear() {
  std::lock_guard lock(mutex_);
  cids_.clear();
}

bool CidSet::empty() const {
  std::lock_guard lock(mutex_);
  return cids_.empty();
}

std::set<std::string, std::less<>> CidSet::snapshot() const {
  std::lock_guard lock(mutex_);
  // The copy is finished before the lock is released.
  return cids_;
}

}  // namespace corvetail::app
