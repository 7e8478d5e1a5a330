/*
 * Works out which folder under a data root belongs to which account and which one start-up opens,
 * from small marker files and the identity files in each folder. resolve_active_account reads the
 * recorded text and falls back to the root or to the newest folder with an identity. The searches
 * go through account_of_folder, where a stored identity outranks the account_id file. Nothing is
 * remembered between calls, so each answer reflects the disk at that moment, and the marker files
 * are replaced through a temporary file.
 */
#include "core/account_split/account_folders.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include "core/account_split/split_error.hpp"
#include "core/account_split/split_model.hpp"
#include "core/account_split/split_paths.hpp"
#include "core/account_split/stored_identity.hpp"
#include "core/identity/identity.hpp"
#include "core/platform/atomic_file.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

// Upper bound, 65536 bytes, given to read_small_file for the marker files, whose content is one
// peer id or one relative path.
constexpr std::size_t kSmallFileLimit = 64 * 1024;

// A file that cannot be read and one that is not UTF-8 give the same empty result, so callers
// treat a damaged marker like a missing one.
std::optional<std::string> read_text_file(const std::filesystem::path& file) {
  auto bytes = read_small_file(file, kSmallFileLimit);
  if (!bytes) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

/// A recorded active folder is a relative path of plain names only: no empty piece, "." or "..".
bool acceptable_relative_text(std::string_view text) {
  // Both separators cut on every platform. "accounts/abc" gives "accounts" and "abc" and passes;
  // "/abc" starts with an empty piece, "abc/" ends with one, and "a\..\b" holds "..", so all three
  // are refused.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of("/\\", start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// An unreadable time becomes an empty value, so one bad file does not end the search for the
// newest folder.
std::optional<std::filesystem::file_time_type> modified(const std::filesystem::path& file) {
  std::error_code error;
  const auto time = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  return time;
}

/// The newest folder of root/accounts holding an identity (by its identity files' times; the
/// one listed last wins ties), else root/accounts/_nueva.
std::filesystem::path newest_identity_folder(const std::filesystem::path& root) {
  std::optional<std::filesystem::path> best;
  std::optional<std::filesystem::file_time_type> best_key;
  std::error_code error;
  // A missing accounts folder sets the error, the loop is not entered and the fallback path is
  // returned.
  std::filesystem::directory_iterator entries(root / kAccountsFolder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code kind_error;
    const auto& folder = entries->path();
    if (!entries->is_directory(kind_error) || !has_identity_files(folder)) continue;
    // The folder's time is the later of its two files: a phrase file from 10:00 and a key file
    // from 12:00 give 12:00. With one file absent, the other's time stands alone.
    auto key = modified(folder / kIdentityPhraseFile);
    if (auto other = modified(folder / kIdentityKeyFile); other && (!key || *other > *key)) key = other;
    // No time counts as older than any time; "not older" lets the later entry win ties.
    const bool newer = !best || (key && (!best_key || *key >= *best_key)) || (!key && !best_key);
    if (newer) {
      best = folder;
      best_key = key;
    }
  }
  return best.value_or(root / kAccountsFolder / kNewAccountFolder);
}

// The root comes first, so it wins over a folder below it that holds the same account. A listing
// error ends the search early with the folders gathered so far.
std::vector<std::filesystem::path> folder_candidates(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> candidates{root};
  std::error_code error;
  std::filesystem::directory_iterator entries(root / kAccountsFolder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::error_code kind_error;
    if (entries->is_directory(kind_error)) candidates.push_back(entries->path());
  }
  return candidates;
}

}  // namespace

// Normalising "/data/x/.." leaves "/data/" with an empty last component; taking the parent path
// then makes it equal to "/data". The disk is not consulted, so a link and its target count as
// different folders.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto norm = [](const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    if (!normal.empty() && !normal.has_filename()) normal = normal.parent_path();
    return normal;
  };
  return norm(a) == norm(b);
}

// The root is the answer unless something better is proven. A missing or blank record keeps it
// without a note; a record that fails a check keeps it with one.
ActiveAccount resolve_active_account(const std::filesystem::path& root) {
  ActiveAccount choice{root, std::nullopt};
  if (auto text = read_text_file(root / kActiveAccountFile)) {
    const std::string trimmed(trim_white_space(*text));
    if (!trimmed.empty()) {
      // The text is checked before it is joined, because joining an absolute path would discard
      // the root.
      if (acceptable_relative_text(trimmed) && has_identity_files(root / trimmed)) {
        choice.folder = root / trimmed;
      } else {
        choice.note = "la carpeta activa «" + trimmed + "» no es la de una cuenta: se abre la base";
      }
    }
  }
  // account_id_from_file answers only for a folder without identity files, so this holds when the
  // root knows its account but has no stored identity yet.
  if (same_folder(choice.folder, root) && account_id_from_file(root)) {
    // The root waits for its account's recovery phrase: open the newest account that has one.
    choice.folder = newest_identity_folder(root);
    // An earlier note about a refused record is kept in front, joined with "; ", so the log shows
    // both reasons.
    const std::string earlier = choice.note ? *choice.note + "; " : "";
    choice.note = earlier + "la base espera las 12 palabras de su cuenta: se abre " + choice.folder.string();
  }
  return choice;
}

// A status that cannot be read counts as no file, since is_regular_file returns false on error.
bool has_identity_files(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::is_regular_file(folder / kIdentityPhraseFile, error) ||
         std::filesystem::is_regular_file(folder / kIdentityKeyFile, error);
}

std::optional<p2p::PeerId> identity_peer_of_folder(const std::filesystem::path& folder,
                                                   const DataProtection& protection) {
  if (auto from_phrase = peer_of_phrase_file(folder / kIdentityPhraseFile, protection)) return *from_phrase;
  return peer_of_key_file(folder / kIdentityKeyFile, protection);
}

// The identity check comes first so that a leftover account_id cannot contradict a stored
// identity. Text that does not parse as a peer id gives nothing.
std::optional<p2p::PeerId> account_id_from_file(const std::filesystem::path& folder) {
  if (has_identity_files(folder)) return std::nullopt;
  auto text = read_text_file(folder / kAccountIdFile);
  if (!text) return std::nullopt;
  auto peer = p2p::PeerId::from_str(trim_white_space(*text));
  if (!peer) return std::nullopt;
  return *peer;
}

// When identity files exist but yield no peer, the fallback yields nothing either, because
// account_id_from_file ignores such a folder: its account is then unknown.
std::optional<p2p::PeerId> account_of_folder(const std::filesystem::path& folder, const DataProtection& protection) {
  if (auto peer = identity_peer_of_folder(folder, protection)) return peer;
  return account_id_from_file(folder);
}

std::filesystem::path account_folder_path(const std::filesystem::path& root, const p2p::PeerId& peer) {
  const auto base = root / kAccountsFolder;
  const std::string tail = short_tag(peer.to_base58());
  auto candidate = base / tail;
  std::error_code error;
  // The link itself is examined, so a dangling link also counts as a taken name. With "abc" and
  // "abc-2" present the result is "abc-3".
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n) {
    candidate = base / (tail + "-" + std::to_string(n));
  }
  return candidate;
}

std::optional<std::filesystem::path> find_account_folder(const std::filesystem::path& root, const p2p::PeerId& peer,
                                                         const std::optional<std::filesystem::path>& exclude,
                                                         const DataProtection& protection) {
  for (const auto& candidate : folder_candidates(root)) {
    if (exclude && same_folder(candidate, *exclude)) continue;
    // A folder without a known account gives an empty optional, which never equals a peer.
    if (account_of_folder(candidate, protection) == peer) return candidate;
  }
  return std::nullopt;
}

// The root is recorded as empty text, which resolve_active_account reads back as the root. Whether
// the folder holds an identity is tested there, not here.
Result<void> set_active_account(const std::filesystem::path& root, const std::filesystem::path& folder) {
  std::string text;
  if (!same_folder(folder, root)) {
    auto normal = folder.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    const auto relative = relative_inside(normal, root);
    if (!relative) return fail("la carpeta de la cuenta no está dentro de la base");
    // The generic form uses "/" on every platform, for example "accounts/abc", which
    // acceptable_relative_text later accepts.
    text = relative->generic_string();
  }
  const Bytes bytes(text.begin(), text.end());
  return write_file_atomically(root / kActiveAccountFile, bytes, root / "active_account.tmp");
}

Result<void> write_account_id(const std::filesystem::path& folder, const p2p::PeerId& peer) {
  const std::string text = peer.to_base58();
  return write_file_atomically(folder / kAccountIdFile, Bytes(text.begin(), text.end()), folder / "account_id.tmp");
}

void remove_account_id(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove(folder / kAccountIdFile, ignored);
}

// Does nothing when the folder has no known account or already belongs to `peer`. When the account
// is known from account_id alone there are no identity files, so the loop copies nothing.
Result<void> keep_previous_identity(const std::filesystem::path& folder, const p2p::PeerId& peer,
                                    const DataProtection& protection) {
  const auto other = account_of_folder(folder, protection);
  if (!other || *other == peer) return {};
  const std::string tail = short_tag(other->to_base58());
  for (const char* extension : {"mnemonic", "key"}) {
    const auto current = folder / (std::string("identity.") + extension);
    const auto backup = folder / ("identity.prev-" + tail + "." + extension);
    std::error_code error;
    // An existing backup is left as it is, so a repeated call keeps the first copy. The originals
    // stay in place.
    if (!std::filesystem::is_regular_file(current, error) || std::filesystem::exists(backup, error)) continue;
    std::filesystem::copy_file(current, backup, error);
    if (error) return fail("no se pudo copiar " + current.string() + ": " + error.message());
  }
  return {};
}

}  // namespace corvetail::core
