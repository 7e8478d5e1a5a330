#pragma once
// The media retractions recorded for the Lethe role: who withdrew which content id, and
// whether the signal was verified. Read only here. Synchronous.
#include <string>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {

struct LetheRetraction {
  std::string cid;
  Bytes by_peer;
  bool verified = false;
};

Result<std::vector<LetheRetraction>> list_lethe_retractions(SqliteStore& store);

}  // namespace corvetail::core
