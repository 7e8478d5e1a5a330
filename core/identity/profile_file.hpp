#pragma once
// "profile.bin": the node's own UserIdentity record, in the clear (it holds no secret).
#include <filesystem>
#include <string>

#include "core/records/user_identity.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

inline constexpr const char* kProfileFile = "profile.bin";

/// The stored profile, or a new one ("anon_" + hex of the first 4 peer id bytes, created
/// now) written to the folder when there is none. The stored peer id is not compared.
Result<UserIdentity> load_profile(const std::filesystem::path& folder, ByteView peer_id);

/// Sets the display name (in `profile` too) and writes the whole file.
Result<void> save_profile(UserIdentity& profile, std::string display_name, const std::filesystem::path& folder);

/// The name of a profile the user has not named yet.
std::string anonymous_display_name(ByteView peer_id);

}  // namespace corvetail::core
