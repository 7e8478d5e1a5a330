#pragma once
// The live albums' side of the vault for tests of its callers: each call kept as one line;
// a publication succeeds unless `refusal` names why it fails.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "app/state/media/vault_neighbours.hpp"

namespace corvetail::app::testing {

class AskedVaultNeighbours final : public VaultNeighbours {
 public:
  void republish_own_live_album(std::string album_id) override {
    asked.push_back("republish_own_live_album " + album_id.substr(0, 8));
  }
  Result<void> republish_live_album(std::string album_id) override {
    asked.push_back("republish_live_album " + album_id.substr(0, 8));
    return answer();
  }
  Result<void> publish_album_tombstone(std::string album_id, std::string cid, std::int64_t version,
                                       std::int64_t) override {
    asked.push_back(fmt::format("publish_album_tombstone {} {} v{}", album_id.substr(0, 8), cid, version));
    return answer();
  }

  std::vector<std::string> asked;
  std::optional<std::string> refusal;

 private:
  Result<void> answer() const {
    if (refusal) return fail(*refusal);
    return {};
  }
};

}  // namespace corvetail::app::testing
