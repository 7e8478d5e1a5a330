#pragma once
// What the media folders hold, worked out once from the store and the disk so that the storage
// figures and the storage clean-ups say the same thing:
//   removable  per group, the files a clean-up of it removes: each object's files wherever they
//              lie, the HLS pieces of a video (objects of their own, each with its file) and
//              the partial downloads of both;
//   kept own   the user's own objects no other holder is known to keep (no storage node has
//              shown a copy, no peer has just shown it holds one): a clean-up keeps them, since
//              the messages would then point at something nobody can send again;
//   other      every other file of the media folders: thumbnails the chats keep showing, the
//              vault's files, strays. No clean-up touches them.
// A file that two groups name counts in both groups' rows but once in the totals, so that the
// totals are what the disk holds. Side files (".mime", ".partmeta") go with their object and are
// not counted; the volume marker and the Lethe folders (fragments kept for other nodes) are not
// this account's media. Only the storage figures walk the media folders for the "other" files; a
// clean-up's plan reads the partial downloads of data/"media" alone and leaves "other" at zero.
// Blocking (store and disk).
//
//   auto plan = plan_storage(store, data_folder, own_peer_bytes, held_elsewhere, PlanFor::Figures);
//   for (const auto& group : plan->groups) ...;   // in the store's order
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"

namespace corvetail::app {

class AppState;

struct FileTally {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  void add(std::uint64_t size) {
    ++files;
    bytes += size;
  }
};

/// An own object a clean-up keeps for want of another holder, with what its files take here (its
/// HLS pieces included).
struct KeptObject {
  std::string cid;
  std::uint64_t bytes = 0;
  bool operator==(const KeptObject&) const = default;
};

struct PlannedGroup {
  std::string id;
  std::string name;
  bool private_chat = false;
  /// The objects with a file here that a clean-up removes: main files and HLS pieces.
  std::vector<std::string> objects;
  /// Those of `objects` the user published: once they go, the uploads stop following them.
  std::vector<std::string> own_removed;
  /// Every object the group's messages name, here or not, but the own ones kept: what a clean-up
  /// of the group leaves for the user to fetch again.
  std::vector<std::string> named;
  /// The objects whose partial download lies here.
  std::vector<std::string> partials;
  /// What the two lists come to on disk (a partial file by the space it takes).
  FileTally removable;
  /// The own files of the group a clean-up keeps.
  FileTally kept_own;
  /// The own objects a clean-up keeps for want of another holder, with a file here.
  std::vector<KeptObject> kept_objects;
};

struct StoragePlan {
  std::filesystem::path media_root;
  /// Every group row, private chats included, in the store's order.
  std::vector<PlannedGroup> groups;
  /// The partial downloads no group's messages name; only a clean-up of everything removes them.
  std::vector<std::string> stray_partials;
  /// The space each partial download takes.
  std::map<std::string, std::uint64_t> partial_bytes;
  /// Each file once; the stray partials included.
  FileTally removable;
  FileTally kept_own;
  /// Counted only for the figures.
  FileTally other;
};

/// What a plan is made for: the storage figures count every file of the media folders, a clean-up
/// needs only what it removes.
enum class PlanFor { Figures, CleanUp };

/// Whether a holder other than this node is known to keep the object.
using HeldElsewhere = std::function<bool(std::string_view cid)>;

/// The node's word on other holders: a storage node has shown it keeps a copy (the replication's
/// census), or a peer other than `own` has just shown it holds the object (the downloads'
/// confirmed sources). A holder's claim alone does not count.
HeldElsewhere known_holders(const AppState& state, const p2p::PeerId& own);

/// The objects a plan looks at: every one, or only those named (main objects, each with its HLS
/// pieces; no partial download that no group names).
using PlanScope = std::optional<std::set<std::string>>;

/// What a plan may remove: everything, or only what the storage figures offered (`offered_ids`),
/// each object, HLS piece and partial download by its content id. One that came after the figures
/// is left where it is (its file not counted nor removed), still named by its group; the own
/// objects kept are kept as without an offer.
using PlanOffer = std::optional<std::set<std::string>>;

/// The content ids a clean-up of everything may remove by the plan: every group's objects and
/// partial downloads, and the partial downloads no group names.
std::set<std::string> offered_ids(const StoragePlan& plan);

/// Fails with the store's error when the groups, the private chats or the own media cannot be
/// read; a group whose objects cannot be read counts as holding none.
Result<StoragePlan> plan_storage(core::SqliteStore& store, const std::filesystem::path& data_folder,
                                 ByteView own_sender, const HeldElsewhere& held_elsewhere, PlanFor purpose,
                                 const PlanScope& scope = std::nullopt, const PlanOffer& offer = std::nullopt);

}  // namespace corvetail::app
