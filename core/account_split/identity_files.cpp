/*
 * Copies, finds, restores and sets aside the files that hold an account's identity. Copying and
 * restoring both go through copy_file_verified, while setting aside renames within one folder. The
 * index reads each backup to learn its peer and files it under account_id_of, so a caller can look
 * an account up and hand the entry to restore_identity_backup. A failing Result ends the work at
 * once and leaves the steps already done in place.
 */
#include "core/account_split/identity_files.hpp"

#include <system_error>

#include "core/account_split/split_error.hpp"
#include "core/account_split/split_model.hpp"
#include "core/account_split/stored_identity.hpp"
#include "core/identity/device_key.hpp"
#include "core/platform/atomic_file.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::core {
namespace {

constexpr std::size_t kIdentityFileLimit = 64 * 1024 * 1024;
constexpr std::string_view kBackupPrefix = "identity.prev-";

Result<Bytes> read_whole(const std::filesystem::path& file) { return read_small_file(file, kIdentityFileLimit); }

Error io_error(const std::filesystem::path& path, const std::error_code& error) {
  return Error{path.string() + ": " + error.message()};
}

/// The backup name of an identity file for the identity tagged `tag`.
std::string backup_name(std::string_view file, const std::string& tag) {
  // The extension stays last so that the index can tell the kinds apart: with tag T, identity.key
  // becomes identity.prev-T.key. Any name not tested here gets the profile form.
  if (file == "identity.mnemonic") return "identity.prev-" + tag + ".mnemonic";
  if (file == "identity.key") return "identity.prev-" + tag + ".key";
  if (file == "device.key") return "device.prev-" + tag + ".key";
  return "profile.prev-" + tag + ".bin";
}

}  // namespace

// The bytes stay in memory so that the read-back is compared with what was written, not with a
// second reading of a source that may have changed.
Result<void> copy_file_verified(const std::filesystem::path& source, const std::filesystem::path& destination) {
  auto bytes = read_whole(source);
  if (!bytes) return fail_with("no se pudo leer " + source.string(), bytes.error());
  std::error_code error;
  std::filesystem::create_directories(destination.parent_path(), error);
  if (error) return tl::unexpected(io_error(destination.parent_path(), error));
  // Only the last extension is swapped, so identity.mnemonic and identity.key share
  // identity.separando.tmp; copies into one folder must run one after another.
  auto temp = destination;
  temp.replace_extension("separando.tmp");
  if (auto written = write_file_atomically(destination, *bytes, temp); !written) return written;
  auto back = read_whole(destination);
  if (!back) return tl::unexpected(back.error());
  if (*back != *bytes) return fail("la copia de " + destination.string() + " no es igual");
  return {};
}

Result<void> copy_identity_files(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const char* name : kIdentityFiles) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(from / name, error)) continue;
    // symlink_status looks at the link itself, so even a dangling link counts as present and is
    // left alone.
    if (std::filesystem::exists(std::filesystem::symlink_status(to / name, error))) continue;
    if (auto copied = copy_file_verified(from / name, to / name); !copied) return copied;
  }
  return {};
}

// A folder that cannot be opened gives an empty index, and an error midway ends the walk with the
// entries found so far.
IdentityBackupIndex index_identity_backups(const std::filesystem::path& folder, const DataProtection& protection) {
  IdentityBackupIndex index;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    // The prefix is 14 characters long. A numbered name such as identity.prev-T.key.2 passes here
    // but matches neither suffix below, so it is not indexed.
    if (name.size() < 14 || !name.starts_with(kBackupPrefix)) continue;
    if (name.ends_with(".mnemonic")) {
      const auto peer = peer_of_phrase_file(entries->path(), protection);
      // When two phrase files belong to one account, the one visited later wins, and directory
      // order is unspecified.
      if (peer && *peer) index[account_id_of(**peer)].mnemonic = entries->path();
    } else if (name.ends_with(".key")) {
      if (const auto peer = peer_of_key_file(entries->path(), protection)) {
        index[account_id_of(*peer)].key = entries->path();
      }
    }
  }
  return index;
}

Result<void> restore_identity_backup(const IdentityBackup& backup, const std::filesystem::path& folder,
                                     const DataProtection& protection) {
  if (backup.mnemonic) {
    if (auto copied = copy_file_verified(*backup.mnemonic, folder / "identity.mnemonic"); !copied) return copied;
  }
  if (backup.key) {
    if (auto copied = copy_file_verified(*backup.key, folder / "identity.key"); !copied) return copied;
  }
  std::error_code error;
  if (std::filesystem::exists(folder / kDeviceKeyFile, error)) return {};
  auto made = load_or_create_device_key(folder, protection);
  if (!made) return tl::unexpected(made.error());
  return {};
}

Result<void> set_aside_identity_files(const std::filesystem::path& folder, const p2p::PeerId& peer) {
  const std::string tag = short_tag(peer.to_base58());
  for (const char* name : kIdentityFiles) {
    const auto current = folder / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(current, error)) continue;
    const std::string base = backup_name(name, tag);
    auto backup = folder / base;
    if (std::filesystem::exists(std::filesystem::symlink_status(backup, error))) {
      auto held = read_whole(current);
      auto kept = read_whole(backup);
      if (!held) return tl::unexpected(held.error());
      // A backup that cannot be read counts as different, so the current file is kept under a
      // numbered name instead of being removed.
      if (kept && *kept == *held) {
        std::filesystem::remove(current, error);
        if (error) return tl::unexpected(io_error(current, error));
        continue;
      }
      // Each try starts from base, giving identity.prev-T.key.2 and then .3. A free name is needed
      // because a rename can replace an existing file.
      for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(backup, error)); ++n) {
        backup = folder / (base + "." + std::to_string(n));
      }
    }
    std::filesystem::rename(current, backup, error);
    if (error) return tl::unexpected(io_error(current, error));
  }
  return {};
}

// Reverses account_id_of, so valid hex that is no peer id fails too.
Result<p2p::PeerId> parse_account_id(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes) return fail("cuenta ilegible " + std::string(text) + ": " + bytes.error().message);
  auto peer = p2p::PeerId::from_bytes(*bytes);
  if (!peer) return fail("cuenta ilegible " + std::string(text) + ": no es un peer id");
  return *peer;
}

std::string account_id_of(const p2p::PeerId& peer) { return hex_encode(peer.to_bytes()); }

}  // namespace corvetail::core
