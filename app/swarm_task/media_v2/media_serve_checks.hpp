#pragma once
// The two outside answers the media v2 serving tasks ask for, each behind an interface of its
// own so that their owners plug in later and tests plug in their own: the content filter
// (may this object be passed on at all?) and the fallback source (the whole object rebuilt
// from its HLS pieces when no file of it is on disk). Until those exist the node passes
// everything and has no fallback. Both are called from the blocking pool, from many serving
// tasks at once.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

class ContentFilter {
 public:
  virtual ~ContentFilter() = default;
  /// Whether the user's filter forbids passing the object on.
  virtual bool is_cid_blocked(std::string_view cid) const = 0;
};

class NoContentFilter final : public ContentFilter {
 public:
  bool is_cid_blocked(std::string_view) const override { return false; }
};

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
