/*
 * Loads, creates and saves the node's profile record as one unsealed file in a given folder. A
 * missing file leads to a default record that is written at once, while a save changes the name in
 * the caller's record and rewrites the whole file. Names read from disk and names being saved both
 * pass through clean_display_name.
 */
#include "core/identity/profile_file.hpp"

#include <algorithm>
#include <chrono>

#include "core/identity/display_name.hpp"
#include "core/platform/atomic_file.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

// A profile is a few hundred bytes; this bound only keeps a corrupt file from filling memory.
constexpr std::size_t kMaxProfileSize = 1024 * 1024;

std::filesystem::path profile_path(const std::filesystem::path& folder) { return folder / kProfileFile; }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Result<void> write_profile(const UserIdentity& profile, const std::filesystem::path& folder) {
  return write_file_atomically(profile_path(folder), encode_user_identity(profile));
}

}  // namespace

// Bytes 00 24 08 01 at the start give "anon_00240801". The minimum keeps first() within range: a
// shorter id uses the bytes it has, and an empty one gives just "anon_".
std::string anonymous_display_name(ByteView peer_id) {
  return "anon_" + hex_encode(peer_id.first(std::min<std::size_t>(peer_id.size(), 4)));
}

// A file that is present but cannot be read or decoded is an error and is not replaced by a
// default. A name cleaned on loading changes in memory only, until the next save_profile.
Result<UserIdentity> load_profile(const std::filesystem::path& folder, ByteView peer_id) {
  const auto path = profile_path(folder);
  if (file_metadata_readable(path)) {
    auto bytes = read_small_file(path, kMaxProfileSize);
    if (!bytes) return tl::unexpected(bytes.error());
    auto profile = decode_user_identity(*bytes);
    if (!profile) return fail(profile.error().text());
    // A file an earlier version wrote may hold a name as it was typed.
    profile->display_name = clean_display_name(profile->display_name);
    return std::move(*profile);
  }
  UserIdentity profile{Bytes(peer_id.begin(), peer_id.end()), anonymous_display_name(peer_id), "", now_seconds(), {}};
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  if (auto written = write_profile(profile, folder); !written) return tl::unexpected(written.error());
  return profile;
}

Result<void> save_profile(UserIdentity& profile, std::string display_name, const std::filesystem::path& folder) {
  profile.display_name = clean_display_name(display_name);
  return write_profile(profile, folder);
}

}  // namespace corvetail::core
