#pragma once
// The random generator of gossipsub's peer and id choices: one per thread,
// since the behaviour runs on one task and never shares its choices.
#include <random>

namespace corvetail::p2p::gossipsub {

inline std::mt19937_64& thread_random() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

}  // namespace corvetail::p2p::gossipsub
