#pragma once
// The sealed account-state objects on the delivery nodes: one root and up to 1,024 pages, each
// under "/index/" and the address of its own signing key (the node keeps an entry only for the
// key whose address it is), each read and written on every node of a list at once. A copy
// counts only when it opens under the account-state key, passes the object's checks and
// carries inside the version under which the node serves it; every other copy is refused with
// a warning naming the node, never its bytes.
//
//   auto reading = read_account_root(service, nodes, root_key, state_key);
//   std::optional<RootRead> roots = co_await std::move(reading);   // none: no node said anything
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pchat/service/pchat_service.hpp"
#include "core/crypto/account_object_seal.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::pchat {

/// How many page reads run at once.
inline constexpr std::size_t kPageReadsInFlight = 4;

struct PutOutcome {
  std::uint64_t accepted = 0;  ///< nodes that stored the object
  bool conflict = false;       ///< a node holds another version of it
  bool operator==(const PutOutcome&) const = default;
};

/// Writes the sealed bytes unchanged with `version` on every node of `nodes`, signed with the
/// object's own key. Never fails: a node that does not take them does not count.
p2p::Task<PutOutcome> put_account_object(std::shared_ptr<PchatService> service, core::AccountSigningKey key,
                                         std::uint64_t version, Bytes sealed, std::vector<std::string> nodes);

struct RootCopy {
  core::RootV1 root;  ///< without padding
  std::string node;
  std::uint64_t version = 0;
  Bytes sealed;
};

struct RootRead {
  /// By (version, node name), ascending: the newest is the last.
  std::vector<RootCopy> roots;
  /// Nodes that answered "not found", then those with an unreadable answer, then those whose
  /// root failed its checks.
  std::vector<std::string> others;
};

/// None when no node gave a valid root and none answered "not found".
p2p::Task<std::optional<RootRead>> read_account_root(std::shared_ptr<PchatService> service,
                                                     std::vector<std::string> nodes, core::AccountSigningKey root_key,
                                                     core::AccountStateKey state_key);

struct PageCopy {
  core::PageV1 page;  ///< without padding
  std::string node;
  std::uint64_t version = 0;
  Bytes sealed;
};

/// Page index → its valid copies in node-list order; indexes without one are absent.
using PageRead = std::map<std::uint32_t, std::vector<PageCopy>>;

/// Reads the pages `indexes` (at most four at a time), raising `refused` by one for every copy
/// that does not open, fails its checks or claims another version.
p2p::Task<PageRead> read_account_pages(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                       core::AccountStateKey state_key, std::vector<std::uint32_t> indexes,
                                       std::shared_ptr<std::uint64_t> refused);

}  // namespace corvetail::app::pchat
