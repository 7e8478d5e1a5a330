#pragma once
// The invitation file and the deep link a launch hands the interface, held until the page takes
// each, once: the first launch's own, and those a later launch hands over while the account is
// not made yet (its recovery phrase neither acknowledged nor restored), which the page cannot
// show before the account exists. Until the account is made, what is held is also kept in the
// data root, sealed for this user, so that the start after a restart (a restore ends with one,
// on the same root, possibly in another account folder) still holds it; the file goes once the
// page has taken all it held. Once the account is made, a launch's items are held in memory
// only, as a later launch's go to the page at once.
//
//   items.start(launch_items(args, here), root / kStartupItemsFile, protection, made);  // start-up
//   items.hold(launch_items(hand_over.args, hand_over.working_folder));  // a hand-over, not made
//   page: take_invitation(), take_deep_link()
//
// One lock over the slots and the file, held across the file's write: takes and hand-overs are
// rare and the file small.
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/platform/data_protection.hpp"

namespace corvetail::app {

/// The data root's file of the items waiting for the account.
inline constexpr const char* kStartupItemsFile = "startup_items";

struct LaunchItems {
  std::optional<std::string> invitation;  // an invitation file, absolute
  std::optional<std::string> link;        // a "corvetail://" link
  bool empty() const { return !invitation && !link; }
};

/// The items of a launch's words, started in `working_folder`: its invitation file made absolute
/// against that folder (kept as typed when it is empty) and its deep link (launch_args.hpp).
LaunchItems launch_items(std::span<const std::string> args, const std::filesystem::path& working_folder);

class StartupItems {
 public:
  /// Holds nothing and keeps nothing on disk until start-up starts it.
  StartupItems() = default;
  StartupItems(const StartupItems&) = delete;
  StartupItems& operator=(const StartupItems&) = delete;

  /// Start-up only: holds `launch`'s items and, in each slot it leaves empty, the one an earlier
  /// start kept in `file`. They are kept in `file` (sealed with `protection`, which must outlive
  /// this) while `account_made` is false, or while the file held some; otherwise in memory only.
  /// A file that does not open (another user's, damaged) is removed.
  void start(LaunchItems launch, std::filesystem::path file, const core::DataProtection& protection,
             bool account_made);
  /// A later launch's items while the account is not made: each replaces the one held, and what
  /// is held is kept in the file.
  void hold(LaunchItems more);

  /// Each is answered once; the file follows what is left.
  std::optional<std::string> take_invitation();
  std::optional<std::string> take_deep_link();

 private:
  void keep_locked();

  std::mutex mutex_;
  LaunchItems items_;
  std::filesystem::path file_;
  const core::DataProtection* protection_ = nullptr;
  bool keeping_ = false;
};

}  // namespace corvetail::app
