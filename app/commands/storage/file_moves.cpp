/*
 * Moves files by renaming them and, failing that, by copying and then deleting the source.
 * move_file and move_entry replace what stands at the target and copy after any rename failure;
 * move_file_checked refuses a taken name, copies only across volumes and compares digests before
 * the copy gets its final name. The digest helper behind that check also serves same_contents and
 * file_sha256_hex.
 */
#include "app/commands/storage/file_moves.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <optional>

#include "app/program/storage_paths.hpp"
#include "core/crypto/sha256.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

std::optional<core::Sha256Digest> file_digest(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  core::Sha256 hash;
  std::array<char, 64 * 1024> buffer;
  // A short last block makes read() fail while gcount() still counts its bytes, so both are
  // tested: 150000 bytes arrive as 65536, 65536 and 18928.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    hash.update(ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end sets only eof and fail; bad means a read error, and the digest of a part must
  // not pass for the whole file's.
  if (in.bad()) return std::nullopt;
  return hash.finish();
}

bool hex_names_digest(std::string_view hex, const core::Sha256Digest& digest) {
  const auto own = hex_encode(digest);
  // The lengths are compared first because std::equal would otherwise read past the end of `own`.
  return hex.size() == own.size() && std::equal(hex.begin(), hex.end(), own.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::error_code errno_code(int code) { return std::error_code(code, std::generic_category()); }

/// 0 when renamed; else the errno of the failure (EEXIST: `to` is taken).
int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  // A file system that cannot refuse to replace: look first, then rename.
  std::error_code error;
  // exists() answers false when it cannot tell, so `error` is tested too; otherwise an unknown
  // target would count as free.
  if (std::filesystem::exists(to, error) || error) return error ? error.value() : EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::error_code copy_checked(const std::filesystem::path& from, const std::filesystem::path& to,
                             std::optional<std::string_view> expected_sha256) {
  // Beside `to`, so the closing rename stays within one folder: "a.jpg" is first written as
  // ".a.jpg.moving".
  const auto hidden = to.parent_path() / ("." + to.filename().string() + ".moving");
  std::error_code error;
  // A leftover of an interrupted move would make the copy fail, since copy_options::none refuses
  // an existing file.
  std::filesystem::remove(hidden, error);
  std::filesystem::copy_file(from, hidden, std::filesystem::copy_options::none, error);
  if (!error) {
    const auto source = file_digest(from);
    const auto copy = file_digest(hidden);
    if (!source || !copy || *source != *copy) error = errno_code(EIO);
    if (!error && expected_sha256 && !hex_names_digest(*expected_sha256, *copy)) error = errno_code(EIO);
  }
  if (!error) {
    if (const int failed = rename_without_replacing(hidden, to)) error = errno_code(failed);
  }
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(hidden, ignored);
  }
  return error;
}

}  // namespace

MoveErrors move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  MoveErrors errors;
  std::filesystem::rename(from, to, errors.rename);
  if (!errors.rename) return errors;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, errors.copy);
  // After a good move across volumes `rename` holds an error and `copy` none, so the result
  // converts to false, meaning success.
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

std::optional<std::string> file_sha256_hex(const std::filesystem::path& file) {
  auto digest = file_digest(file);
  if (!digest) return std::nullopt;
  return hex_encode(*digest);
}

std::error_code move_file_checked(const std::filesystem::path& from, const std::filesystem::path& to,
                                  std::optional<std::string_view> expected_sha256) {
  const int failed = rename_without_replacing(from, to);
  if (failed == 0) return {};
  // Only a volume boundary (EXDEV) leads to a copy; EEXIST and the rest go back as they are. After
  // a plain rename `expected_sha256` is not looked at, as no bytes were copied.
  if (failed != EXDEV) return errno_code(failed);
  if (auto copied = copy_checked(from, to, expected_sha256)) return copied;
  std::error_code error;
  std::filesystem::remove(from, error);
  return error;
}

bool same_contents(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto first = file_digest(a);
  const auto second = file_digest(b);
  // Both must be present: two unreadable files would give two empty optionals, which compare
  // equal.
  return first && second && *first == *second;
}

}  // namespace corvetail::app
