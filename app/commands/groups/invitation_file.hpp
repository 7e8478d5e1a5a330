#pragma once
// Reading an invitation file from disk: at most 16 MiB, whose size must be knowable; a file
// that grows past the limit while it is read is refused too.
#include <cstdint>
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace corvetail::app {

inline constexpr std::uintmax_t kInvitationFileMaxBytes = 16 * 1024 * 1024;

/// The file's bytes, or "Este archivo es demasiado grande para ser una invitación de Corvetail"
/// or "Leyendo la invitación: {}" with the system's text.
tl::expected<std::string, std::string> read_invitation_file(const std::filesystem::path& path);

}  // namespace corvetail::app
