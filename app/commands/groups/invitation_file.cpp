/*
 * Reads a whole invitation file into memory under a size limit that is checked twice: on the
 * reported size before opening, and on the bytes actually read.
 */
#include "app/commands/groups/invitation_file.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace corvetail::app {
namespace {

constexpr const char* kTooLarge = "Este archivo es demasiado grande para ser una invitación de Corvetail";

tl::unexpected<std::string> read_failure(const std::string& reason) {
  return tl::unexpected("Leyendo la invitación: " + reason);
}

}  // namespace

tl::expected<std::string, std::string> read_invitation_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return read_failure(error.message());
  if (size > kInvitationFileMaxBytes) return tl::unexpected<std::string>(kTooLarge);
  std::ifstream in(path, std::ios::binary);
  if (!in) return read_failure(std::strerror(errno));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  char chunk[64 * 1024];
  // The last read usually comes up short and ends the loop, but `gcount` still reports its bytes,
  // so they are appended before the stream is tested again.
  while (in) {
    in.read(chunk, sizeof chunk);
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Testing after each chunk keeps the overshoot of a growing file to at most 64 KiB.
    if (bytes.size() > kInvitationFileMaxBytes) return tl::unexpected<std::string>(kTooLarge);
  }
  // Reaching the end also sets the fail bit, so only `bad` marks a real read error.
  if (in.bad()) return read_failure(std::strerror(errno));
  return bytes;
}

}  // namespace corvetail::app
