#include "p2p/protocols/kad/addresses.hpp"

#include <algorithm>

namespace corvetail::p2p::kad {

bool Addresses::insert(Multiaddr address) {
  if (std::find(list_.begin(), list_.end(), address) != list_.end()) return false;
  list_.push_back(std::move(address));
  return true;
}

bool Addresses::remove(const Multiaddr& address) {
  if (list_.size() == 1 && list_.front() == address) return false;
  if (auto found = std::find(list_.begin(), list_.end(), address); found != list_.end()) list_.erase(found);
  return true;
}

bool Addresses::replace(const Multiaddr& old, Multiaddr replacement) {
  auto found = std::find(list_.begin(), list_.end(), old);
  if (found == list_.end()) return false;
  *found = std::move(replacement);
  return true;
}

std::string Addresses::debug() const {
  std::string out = "[";
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (i != 0) out += ", ";
    out += list_[i].to_string();
  }
  return out + "]";
}

}  // namespace corvetail::p2p::kad
