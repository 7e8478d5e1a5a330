#pragma once
// Besides the content filter, the media v2 serving tasks ask one more outside answer, behind an
// interface so that its owner plugs in later and tests plug in their own: the fallback source
// (the whole object rebuilt from its HLS pieces when no file of it is on disk). Until it exists
// the node has no fallback. It is called from the blocking pool, from many serving tasks at
// once.
#include <filesystem>
#include <optional>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

struct ServeGateQuery {
  core::SqliteStorePtr store;
  std::filesystem::path data_folder;
  std::filesystem::path media_folder;
  std::string cid;
};

class MediaServeGate {
 public:
  virtual ~MediaServeGate() = default;
  /// The whole object when the fallback holds it; none otherwise.
  virtual std::optional<Bytes> whole_object(const ServeGateQuery& query) = 0;
};

class NoMediaServeGate final : public MediaServeGate {
 public:
  std::optional<Bytes> whole_object(const ServeGateQuery&) override { return std::nullopt; }
};

}  // namespace corvetail::app::swarm_task
