#include "app/commands/storage/file_moves.hpp"

#include <array>
#include <fstream>
#include <optional>

#include "app/startup/storage_paths.hpp"
#include "core/crypto/sha256.hpp"

namespace corvetail::app {
namespace {

std::optional<core::Sha256Digest> file_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  core::Sha256 hash;
  std::array<char, 64 * 1024> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return std::nullopt;
  return hash.finish();
}

}  // namespace

MoveErrors move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  MoveErrors errors;
  std::filesystem::rename(from, to, errors.rename);
  if (!errors.rename) return errors;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, errors.copy);
  if (!errors.copy) std::filesystem::remove(from, errors.copy);
  return errors;
}

bool move_entry(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);
  if (!error) return true;
  if (std::filesystem::is_directory(from, error)) {
    if (copy_dir_recursive(from, to)) return false;
    std::filesystem::remove_all(from, error);
    return true;
  }
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  if (error) return false;
  std::filesystem::remove(from, error);
  return true;
}

void move_side_file(const std::filesystem::path& from_folder, const std::string& name,
                    const std::filesystem::path& to_folder) {
  const auto side = from_folder / (name + ".mime");
  std::error_code error;
  if (std::filesystem::is_regular_file(side, error)) (void)move_file(side, to_folder / side.filename());
}

bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto first = file_digest(a);
  const auto second = file_digest(b);
  return first && second && *first == *second;
}

}  // namespace corvetail::app
