#pragma once
// What the peers' media digest answers taught the node: per group, the best answer known, the
// number of newer media messages a peer holds (`count`) after the read time the node asked
// about (`since`). A group's standing only improves: to a later asked time, or to a larger
// count for the same time. Shared between the network task (the only writer) and its readers;
// one mutex, held for one merge.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/node/media_digest_codec.hpp"

namespace corvetail::app {

struct DigestStanding {
  std::int64_t since = 0;
  std::uint64_t count = 0;
  bool operator==(const DigestStanding&) const = default;
};

class MediaDigestState {
 public:
  /// Merges the answer to a request that asked `asked`; entries for groups not asked are
  /// ignored. True when some group's standing changed.
  bool merge(const std::vector<core::DigestEntry>& asked, const std::vector<core::DigestCount>& answer);
  std::optional<DigestStanding> standing(const std::string& group_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DigestStanding> groups_;
};

}  // namespace corvetail::app
