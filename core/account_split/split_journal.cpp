/*
 * Converts a SplitJournal to JSON text and back, and stores it in the work folder of the folder
 * being split. The helpers report a bad value by throwing, and journal_text and read_split_journal
 * catch at the boundary and turn it into a failed Result. Enums travel as names taken from the
 * same tables in both directions, so what is written can be read again. Reading is strict: a
 * missing or mistyped field rejects the whole journal, apart from the two nullable ones.
 */
#include "core/account_split/split_journal.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "core/platform/atomic_file.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

using Json = nlohmann::ordered_json;

// 16 MiB (16,777,216 bytes), the bound handed to read_small_file when the journal is loaded.
constexpr std::size_t kJournalLimit = 16 * 1024 * 1024;
// Both tables are indexed by the enum's ordinal, so their order must match the declarations in the
// header. Reordering either side alone would store a different phase or source under a valid name.
constexpr std::array<std::string_view, 2> kPhases = {"Preparing", "Committing"};
constexpr std::array<std::string_view, 4> kSources = {"Already", "Folder", "Previous", "Waiting"};

// Reverse lookup by position: "Committing" is found at index 1 of kPhases and becomes
// SplitPhase::Committing. The match is exact and case-sensitive, and an unknown name throws rather
// than falling back to a default phase.
template <class Enum, std::size_t N>
Enum enum_of(const Json& value, const std::array<std::string_view, N>& names) {
  // get_ref throws the library's own type error when the value is not a string; it derives from
  // std::exception, so the same catch handles it.
  const auto& text = value.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<Enum>(i);
  }
  throw std::invalid_argument("valor desconocido " + text);
}

/// A path as text; a path that is not valid UTF-8 cannot be written.
std::string path_text(const std::filesystem::path& path) {
  std::string text = path.string();
  // The JSON library throws on invalid UTF-8 when dumping; checking here gives a message that
  // names the cause.
  if (!is_utf8(text)) throw std::invalid_argument("ruta que no es UTF-8");
  return text;
}

// Returns a reference into the parsed document, valid only while that document lives. The
// is_object test comes first so that a scalar or list, such as a stray number inside "moves", gets
// the same error as a missing key.
const Json& required(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) throw std::invalid_argument(std::string("falta ") + key);
  return object.at(key);
}

bool required_bool(const Json& object, const char* key) {
  const auto& value = required(object, key);
  if (!value.is_boolean()) throw std::invalid_argument(std::string(key) + " no es booleano");
  return value.get<bool>();
}

const std::string& required_text(const Json& object, const char* key) {
  const auto& value = required(object, key);
  if (!value.is_string()) throw std::invalid_argument(std::string(key) + " no es texto");
  return value.get_ref<const std::string&>();
}

// A missing key and an explicit null both mean "no value", but a present value of another type
// still throws through required_text.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  if (!object.contains(key) || object.at(key).is_null()) return std::nullopt;
  return required_text(object, key);
}

SplitMove move_of(const Json& value) {
  SplitMove move;
  move.account = required_text(value, "account");
  move.peer = required_text(value, "peer");
  move.staging = required_text(value, "staging");
  move.target = required_text(value, "target");
  move.merge = required_bool(value, "merge");
  move.identity = enum_of<IdentitySource>(required(value, "identity"), kSources);
  return move;
}

SplitJournal journal_of(const Json& value) {
  SplitJournal journal;
  // Called only for its check: a missing or non-string phase gets this file's message before
  // enum_of looks up the name. The same is done for keeper_identity below.
  required_text(value, "phase");
  journal.phase = enum_of<SplitPhase>(value.at("phase"), kPhases);
  journal.stamp = required_text(value, "stamp");
  journal.folder = required_text(value, "folder");
  journal.keeper_peer = required_text(value, "keeper_peer");
  required_text(value, "keeper_identity");
  journal.keeper_identity = enum_of<IdentitySource>(value.at("keeper_identity"), kSources);
  journal.in_use_peer = optional_text(value, "in_use_peer");
  journal.in_use_leaves = required_bool(value, "in_use_leaves");
  if (auto activate = optional_text(value, "activate")) journal.activate = *activate;
  const auto& moves = required(value, "moves");
  if (!moves.is_array()) throw std::invalid_argument("moves no es una lista");
  // One bad move discards the entire journal, so a caller never receives a shortened list of
  // moves. An empty list is accepted.
  for (const auto& move : moves) journal.moves.push_back(move_of(move));
  return journal;
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Result<std::string> journal_text(const SplitJournal& journal) {
  try {
    Json moves = Json::array();
    for (const auto& move : journal.moves) {
      moves.push_back(Json{{"account", move.account},
                           {"peer", move.peer},
                           {"staging", path_text(move.staging)},
                           {"target", path_text(move.target)},
                           {"merge", move.merge},
                           {"identity", kSources[static_cast<std::size_t>(move.identity)]}});
    }
    // ordered_json keeps the keys in the order written here, so equal journals give identical
    // text.
    const Json value{{"phase", kPhases[static_cast<std::size_t>(journal.phase)]},
                     {"stamp", journal.stamp},
                     {"folder", path_text(journal.folder)},
                     {"keeper_peer", journal.keeper_peer},
                     {"keeper_identity", kSources[static_cast<std::size_t>(journal.keeper_identity)]},
                     {"in_use_peer", optional_json(journal.in_use_peer)},
                     {"in_use_leaves", journal.in_use_leaves},
                     {"activate", journal.activate ? Json(path_text(*journal.activate)) : Json(nullptr)},
                     {"moves", moves}};
    return value.dump(2);
  } catch (const std::exception& error) {
    // Reached for instance when a path is not UTF-8; no partial text is returned.
    return fail(std::string("no se pudo escribir el diario: ") + error.what());
  }
}

Result<void> write_split_journal(const std::filesystem::path& folder, const SplitJournal& journal) {
  // The text is complete before the disk is touched, so a journal that cannot be expressed leaves
  // the previous file as it was.
  auto text = journal_text(journal);
  if (!text) return tl::unexpected(text.error());
  const auto work = folder / kSplitWorkFolder;
  return write_file_atomically(work / kSplitJournalFile, Bytes(text->begin(), text->end()), work / kSplitJournalTemp);
}

Result<std::optional<SplitJournal>> read_split_journal(const std::filesystem::path& folder) {
  const auto file = folder / kSplitWorkFolder / kSplitJournalFile;
  std::error_code error;
  // Only a definite "does not exist" counts as no journal. If the check itself fails, for example
  // on permissions, control goes on to the read, so that an unreadable journal is not mistaken for
  // an absent one.
  if (!std::filesystem::exists(file, error) && !error) return std::optional<SplitJournal>{};
  auto bytes = read_small_file(file, kJournalLimit);
  if (!bytes) return tl::unexpected(bytes.error());
  try {
    return std::optional<SplitJournal>{journal_of(Json::parse(bytes->begin(), bytes->end()))};
  } catch (const std::exception& cause) {
    return fail(std::string("diario de la separación ilegible: ") + cause.what());
  }
}

void cleanup_split_workdir(const std::filesystem::path& folder) {
  const auto work = folder / kSplitWorkFolder;
  std::error_code error;
  // symlink_status looks at the entry itself, so a dangling link with this name is still found and
  // removed. remove_all deletes such a link without following it.
  if (!std::filesystem::exists(std::filesystem::symlink_status(work, error))) return;
  std::filesystem::remove_all(work, error);
  if (error) spdlog::warn("[CUENTAS] no se pudo borrar la carpeta de trabajo {}: {}", work.string(), error.message());
}

}  // namespace corvetail::core
