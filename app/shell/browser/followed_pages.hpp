#pragma once
// The browser each port's page follows from one start of the program to the next: the credential
// of the page that took the last start on that port unchallenged (page_trust.hpp). Kept in the
// data folder as `page_credentials`, sealed for this user (data_protection.hpp), for the last
// kFollowedPortsKept ports, the newest first; in the data folder rather than an account's, since
// the restart into a new user keeps the page's address.
//
//   auto followed = FollowedPages::open(data_root, protection);
//   if (auto credential = followed.credential(port)) ...;
//   followed.keep(port, claimed);      // or nothing, to follow nobody from this port
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/browser/page_proofs.hpp"
#include "core/platform/data_protection.hpp"

namespace corvetail::app {

inline constexpr const char* kFollowedPagesFile = "page_credentials";
inline constexpr std::size_t kFollowedPortsKept = 8;

class FollowedPages {
 public:
  /// The records kept in `data_root`; none when the file is missing, does not open for this user
  /// or does not read (a warning then: the pages left open meet the next start by its address).
  static FollowedPages open(const std::filesystem::path& data_root, std::shared_ptr<const core::DataProtection> protection);

  std::optional<SecretBytes> credential(std::uint16_t port) const;

  /// Keeps `credential` as the one `port`'s page follows (nothing: nobody), first among the ports;
  /// false when it cannot be kept (logged).
  bool keep(std::uint16_t port, const std::optional<SecretBytes>& credential);

 private:
  FollowedPages(std::filesystem::path path, std::shared_ptr<const core::DataProtection> protection,
                std::vector<std::pair<std::uint16_t, SecretBytes>> records);

  std::filesystem::path path_;
  std::shared_ptr<const core::DataProtection> protection_;
  std::vector<std::pair<std::uint16_t, SecretBytes>> records_;  // the newest first
};

}  // namespace corvetail::app
