#pragma once
// Besides the content filter, the media v2 serving tasks ask one more outside answer, behind an
// interface so that its owner plugs in later and tests plug in their own: the fallback source
// (the whole object rebuilt from its HLS pieces when no file of it is on disk). Until it exists
// the node has no fallback. It is called from the blocking pool, from many serving tasks at
// once.
//
// A rebuild the fallback starts for an ask takes a moment (a cut of a few milliseconds, a whole
// video some seconds): an answer may wait for it, but never on a thread of the serving pool. The
// gate keeps a serve's continuation instead and calls it once the rebuild ends:
//
//   if (auto whole = gate.whole_object(query)) return serve(*whole);
//   if (gate.when_rebuilt(query.cid, asker, serve_again)) return held;   // serve_again comes later
//   return not_found;
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"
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
  /// After `whole_object` gave none: keeps `then` and calls it, from another thread, once the
  /// rebuild of `cid` under way ends (or its wait's bound passes). False, and `then` is dropped
  /// uncalled, when no rebuild of it is under way or no more answers may wait, of all askers'
  /// or of `asker`'s.
  virtual bool when_rebuilt(const std::string& cid, const p2p::PeerId& asker, std::function<void()> then) = 0;
};

class NoMediaServeGate final : public MediaServeGate {
 public:
  std::optional<Bytes> whole_object(const ServeGateQuery&) override { return std::nullopt; }
  bool when_rebuilt(const std::string&, const p2p::PeerId&, std::function<void()>) override { return false; }
};

}  // namespace corvetail::app::swarm_task
