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

void CidSet::erase(std::string_view cid) {
  std::lock_guard lock(mutex_);
  if (auto found = cids_.find(cid); found != cids_.end()) cids_.erase(found);
}

}  // namespace corvetail::app
