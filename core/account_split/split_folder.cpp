/*
 * Splits a folder whose database mixes several accounts, leaving one account (the keeper) in place
 * and giving each of the others its own folder or merging it into the one it has.
 * `FolderSplit::run` finds and classifies the accounts, writes a journal, checks the space, builds
 * and verifies pruned copies in a work folder, merges, places media and identities, and then
 * commits. Each step fills members that the next ones read, so the order is fixed. The mixed
 * database itself is replaced only in the commit, through `switch_active_folder`.
 */
#include "core/account_split/split_folder.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>

#include "core/account_split/account_copy.hpp"
#include "core/account_split/account_folders.hpp"
#include "core/account_split/account_merge.hpp"
#include "core/account_split/classify.hpp"
#include "core/account_split/identity_files.hpp"
#include "core/account_split/split_commit.hpp"
#include "core/account_split/split_db_utils.hpp"
#include "core/account_split/split_error.hpp"
#include "core/account_split/split_media.hpp"
#include "core/account_split/split_model.hpp"
#include "core/account_split/split_paths.hpp"
#include "core/account_split/verify_copies.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Room asked for beyond the estimate: 512 * 1048576 bytes, so 512 MB in the messages.
constexpr std::uint64_t kSpaceHeadroom = 536'870'912;
constexpr std::uint64_t kMebibyte = 1'048'576;
constexpr const char* kNodeListFiles[] = {"nerve_nodes.txt", "bootstrap_nodes.txt", "bootstrap_known_alive.txt"};

std::uint64_t ms_between(Clock::time_point from, Clock::time_point to) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  // A negative span becomes 0 instead of wrapping to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Local time as eight digits, a hyphen and six digits, which fits the buffer. The commit names its
// database backups with it, and since it is kept in the journal, a repeated commit looks for the
// same names.
std::string local_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// One line of the outcome's text: whether the account was merged or given a folder, where, and
// whether it still waits for its 12 words.
std::string piece_of(const SplitMove& move) {
  std::string piece = short_tag(move.account) + (move.merge ? " unida a " : " a ") + move.target.string();
  if (move.identity == IdentitySource::Waiting) piece += " (en espera de sus 12 palabras)";
  return piece;
}

// Both overloads set the failure's second member to true. It is false in one case, in
// `find_accounts`, when the database turns out not to be mixed.
tl::unexpected<SplitFailure> failed(const Error& error) { return tl::unexpected(SplitFailure{error.message, true}); }
tl::unexpected<SplitFailure> failed(std::string message) { return tl::unexpected(SplitFailure{std::move(message), true}); }

/// One split in progress; each method is one step of the plan.
class FolderSplit {
 public:
  // The request and the protection are held by reference and must outlive this object. `folder_`
  // is declared before `database_` and `work_`, because members are initialised in declaration
  // order and both derive from it.
  FolderSplit(const SplitRequest& request, const DataProtection& protection)
      : request_(request), protection_(protection), folder_(request.folder), database_(folder_database(folder_)),
        work_(folder_ / kSplitWorkFolder) {}

  tl::expected<SplitOutcome, SplitFailure> run() {
    if (auto found = find_accounts(); !found) return tl::unexpected(found.error());
    // The first timed step starts here, so the search for accounts is missing from the step times;
    // the total counts from the request's own start.
    mark_ = Clock::now();
    if (auto classified = classify(); !classified) return tl::unexpected(classified.error());
    note_step("clasificar");
    if (auto planned = plan(); !planned) return tl::unexpected(planned.error());
    if (stopped("diario")) return interrupted();
    if (auto estimated = check_space(); !estimated) return tl::unexpected(estimated.error());
    note_step("planear");
    if (stopped("planear")) return interrupted();
    if (auto copied = make_copies(); !copied) return tl::unexpected(copied.error());
    note_step("copias podadas");
    if (stopped("copias podadas")) return interrupted();
    // Copies are checked before the merge, so a bad one stops the split before its rows are joined
    // to another account's.
    if (auto checked = verify_split_copies(database_, copy_paths_); !checked) return failed(checked.error());
    note_step("comprobar");
    if (stopped("comprobar")) return interrupted();
    if (auto merged = merge_and_open(); !merged) return tl::unexpected(merged.error());
    note_step("unir y abrir");
    if (stopped("unir y abrir")) return interrupted();
    if (auto placed = place_files(); !placed) return tl::unexpected(placed.error());
    note_step("ficheros");
    if (stopped("ficheros")) return interrupted();
    return commit();
  }

 private:
  // Asks the request whether to stop at a named point; without a `stop_at` the split runs through.
  bool stopped(std::string_view point) const { return request_.stop_at && request_.stop_at(point); }
  static tl::unexpected<SplitFailure> interrupted() { return failed("separación interrumpida"); }

  // The time since the previous mark goes to the step just finished, and the mark moves on, so
  // consecutive steps leave no gap.
  void note_step(const char* name) {
    const auto now = Clock::now();
    outcome_.steps.emplace_back(name, ms_between(mark_, now));
    mark_ = now;
  }

  // Gathers what `classify` needs into `input_`: the account in use, if the folder has an
  // identity, and the accounts that already have a folder elsewhere. It also indexes the identity
  // backups that `identity_of` consults later.
  tl::expected<void, SplitFailure> find_accounts() {
    in_use_ = identity_peer_of_folder(folder_, protection_);
    if (in_use_) input_.in_use_account_id = account_id_of(*in_use_);
    backups_ = index_identity_backups(folder_, protection_);
    auto found = list_other_accounts(database_);
    if (!found) return failed(found.error());
    // A successful answer without a value means there is nothing to split, which is reported
    // differently from a real failure.
    if (!*found) return tl::unexpected(SplitFailure{"la base ya no está mezclada", false});
    std::vector<std::string> ids{(*found)->own};
    ids.insert(ids.end(), (*found)->others.begin(), (*found)->others.end());
    for (const auto& id : ids) {
      auto peer = parse_account_id(id);
      if (!peer) return failed(peer.error());
      if (find_account_folder(request_.data_root, *peer, folder_, protection_)) input_.accounts_with_folder.push_back(id);
    }
    return {};
  }

  tl::expected<void, SplitFailure> classify() {
    input_.state_filter = live_state_counts;
    auto classified = classify_mixed_db(database_, input_);
    if (!classified) return failed(classified.error());
    split_ = std::move(*classified);
    // `peers_` runs parallel to `split_.accounts`: the same index names the same account in both,
    // and `plan` relies on it.
    for (const auto& id : split_.accounts) {
      auto peer = parse_account_id(id);
      if (!peer) return failed(peer.error());
      peers_.push_back(*peer);
    }
    return {};
  }

  // Where an account's identity will come from. The account in use has it in the mixed folder: it
  // stays if that account is the keeper and is copied otherwise. Any other account takes a backup
  // if there is one, or else waits.
  IdentitySource identity_of(const std::string& account, bool keeper) const {
    if (input_.in_use_account_id == account) return keeper ? IdentitySource::Already : IdentitySource::Folder;
    return backups_.contains(account) ? IdentitySource::Previous : IdentitySource::Waiting;
  }

  // Accounts whose base path coincides get numbered folders: the first takes the base, the next
  // base + "-2", then "-3". `taken` holds the targets this plan has already given out.
  fs::path new_folder_path(const p2p::PeerId& peer, const std::set<fs::path>& taken) const {
    const fs::path base = account_folder_path(request_.data_root, peer);
    if (!taken.contains(base)) return base;
    for (int n = 2;; ++n) {
      fs::path candidate(base.string() + "-" + std::to_string(n));
      if (!taken.contains(candidate)) return candidate;
    }
  }

  // Fills the journal with one move for each account except the keeper and writes it in the
  // Preparing phase, before any copy is made. Later steps read targets, staging folders and
  // identity sources from it rather than working them out again.
  tl::expected<void, SplitFailure> plan() {
    std::error_code error;
    fs::create_directories(work_, error);
    if (error) return failed(work_.string() + ": " + error.message());
    journal_.phase = SplitPhase::Preparing;
    journal_.stamp = local_stamp();
    journal_.folder = folder_;
    const std::size_t keeper = split_.default_account;
    journal_.keeper_peer = peers_[keeper].to_base58();
    journal_.keeper_identity = identity_of(split_.accounts[keeper], true);
    std::set<fs::path> taken;
    for (std::size_t i = 0; i < split_.accounts.size(); ++i) {
      if (i == keeper) continue;
      SplitMove move;
      move.account = split_.accounts[i];
      move.peer = peers_[i].to_base58();
      const auto existing = find_account_folder(request_.data_root, peers_[i], folder_, protection_);
      // An account that already has a folder is merged into it; otherwise it gets a new one, whose
      // path is reserved for the rest of the loop.
      move.merge = existing.has_value();
      move.target = existing ? *existing : new_folder_path(peers_[i], taken);
      if (!move.merge) taken.insert(move.target);
      move.identity = identity_of(move.account, false);
      move.staging = work_ / (short_tag(move.peer) + (move.merge ? "-unida" : ""));
      journal_.moves.push_back(std::move(move));
    }
    journal_.in_use_leaves = in_use_ && account_id_of(*in_use_) != split_.accounts[keeper];
    if (in_use_) journal_.in_use_peer = in_use_->to_base58();
    // When the active folder is the one being split and its account in use moves away, the active
    // folder must follow that account. The dereference below holds because `in_use_leaves` implies
    // a known account in use.
    if (request_.is_active_folder && journal_.in_use_leaves) {
      for (const auto& move : journal_.moves) {
        if (move.account == *input_.in_use_account_id) journal_.activate = move.target;
      }
    }
    if (auto written = write_split_journal(folder_, journal_); !written) return failed(written.error());
    return {};
  }

  // Needs `media_root_` to be set already. When the media root is the folder's own "media", the
  // first two entries are the same path. A setting that cannot be read just adds no custom root.
  std::vector<fs::path> lethe_roots() const {
    std::vector<fs::path> roots{folder_ / "media" / "lethe", media_root_ / "lethe"};
    auto custom = read_config_at(database_, "lethe:custom_path");
    if (custom && *custom && !(*custom)->empty()) roots.emplace_back(**custom);
    return roots;
  }

  // Does more than check: it sets `media_root_` and builds `plans_`, one for each move in journal
  // order, which `place_files` uses later. The estimate is a full copy of the live data for each
  // account, plus merge targets, plus media that may need copying. Three accounts over 100 MB of
  // live data and a 50 MB merge target make 350 MB, so 862 MB must be free with the headroom.
  tl::expected<void, SplitFailure> check_space() {
    media_root_ = folder_media_root(folder_, database_);
    auto live = database_live_bytes(database_);
    if (!live) return failed(live.error());
    std::uint64_t estimate = saturating_mul(split_.accounts.size(), static_cast<std::uint64_t>(*live));
    const auto roots = lethe_roots();
    for (std::size_t m = 0; m < journal_.moves.size(); ++m) {
      const auto& move = journal_.moves[m];
      if (move.merge) {
        // A target whose size cannot be read adds nothing here and does not stop the split.
        if (auto target = database_live_bytes(folder_database(move.target))) {
          estimate = saturating_add(estimate, static_cast<std::uint64_t>(*target));
        }
      }
      // Media of a merged account goes straight into its existing folder; a new account's goes
      // into staging and moves with it in the commit.
      const fs::path destination_folder = move.merge ? move.target : move.staging;
      const fs::path destination_media =
          move.merge ? folder_media_root(move.target, folder_database(move.target)) : move.staging / "media";
      auto plan = plan_move_media(folder_, media_root_, roots, split_, {move.account, m, destination_folder, destination_media});
      if (!plan) return failed(plan.error());
      // When both media roots lie inside their folders, files are expected to be linked and to
      // take no extra room. Otherwise the size of each item under the mixed media root is added.
      const bool linked_on_one_volume = lies_within(media_root_, folder_) && lies_within(destination_media, destination_folder);
      for (const auto& item : plan->items) {
        if (!linked_on_one_volume && lies_within(item.source, media_root_)) estimate = saturating_add(estimate, item.size);
      }
      plans_.push_back(std::move(*plan));
    }
    const auto free = free_space_at(folder_);
    // Unknown free space is logged and the split goes on; only a known shortage stops it.
    if (!free) {
      spdlog::warn("[CUENTAS] no se sabe cuánto sitio queda en {}: se separa igual", folder_.string());
    } else if (*free < saturating_add(estimate, kSpaceHeadroom)) {
      return failed("no hay sitio: hacen falta " + std::to_string(saturating_add(estimate, kSpaceHeadroom) / kMebibyte) +
                    " MB y quedan " + std::to_string(*free / kMebibyte) + " MB");
    }
    return {};
  }

  // A merge needs two files: this one holds the account's rows alone, while the staging folder
  // receives the joined database.
  fs::path extracted_copy(const SplitMove& move) const { return work_ / (short_tag(move.peer) + "-extraida.db"); }

  // The 0 is a fallback that the moves do not reach, since their accounts are taken from
  // `split_.accounts`.
  std::size_t index_of(const std::string& account) const {
    const auto at = std::find(split_.accounts.begin(), split_.accounts.end(), account);
    return at == split_.accounts.end() ? 0 : static_cast<std::size_t>(at - split_.accounts.begin());
  }

  tl::expected<void, SplitFailure> make_copies() {
    // This path must match the one the commit swaps in as the mixed folder's database.
    // `copy_paths_` holds the keeper's copy first, then the moves in journal order.
    const fs::path keeper_copy = work_ / kKeeperStaging / "db" / kDatabaseFileName;
    if (auto made = make_account_copy(database_, keeper_copy, split_, split_.default_account); !made) {
      return failed(made.error());
    }
    copy_paths_.push_back(keeper_copy);
    for (const auto& move : journal_.moves) {
      const fs::path copy = move.merge ? extracted_copy(move) : move.staging / "db" / kDatabaseFileName;
      if (auto made = make_account_copy(database_, copy, split_, index_of(move.account)); !made) {
        return failed(made.error());
      }
      copy_paths_.push_back(copy);
    }
    return {};
  }

  // Joins each extracted copy with the database of the account's existing folder, writing the
  // result to staging, and then opens every move's prepared database. An error here comes before
  // the commit, while no folder's database has been replaced.
  tl::expected<void, SplitFailure> merge_and_open() {
    for (const auto& move : journal_.moves) {
      if (!move.merge) continue;
      auto merged = merge_account_copy(folder_database(move.target), extracted_copy(move),
                                       move.staging / "db" / kDatabaseFileName, is_skip_marker);
      if (!merged) return failed(merged.error());
      std::string tables;
      for (const auto& [table, rows] : merged->tables) {
        tables += (tables.empty() ? "" : ", ") + ("(\"" + table + "\", " + std::to_string(rows) + ")");
      }
      spdlog::info("[CUENTAS] lo de {} se une a su carpeta {}: [{}]; {} cosas que esa cuenta borró o dejó no vuelven",
                   short_tag(move.account), move.target.string(), tables, merged->skipped);
    }
    for (const auto& move : journal_.moves) {
      // The store's own opening brings the prepared database to the schema the program runs.
      if (auto opened = open_store(move.staging / "db"); !opened) {
        return failed(with_context("la base preparada " + (move.staging / "db").string() + " no se abre", opened.error()));
      }
    }
    // `outcome_` is rebuilt from the journal, which knows nothing of the times, so the steps are
    // carried over. This must happen before `place_files`, whose counters would otherwise be
    // reset.
    auto steps = std::move(outcome_.steps);
    outcome_ = outcome_from_journal(journal_);
    outcome_.steps = std::move(steps);
    return {};
  }

  // Used for new folders only; a merged account's identity is handled in the commit, inside its
  // target folder.
  tl::expected<void, SplitFailure> give_identity(const SplitMove& move) {
    // Starts as a success, so a branch that finds no backup or cannot parse the peer reports no
    // error itself. The ownership test at the end is what catches it.
    Result<void> given;
    if (move.identity == IdentitySource::Previous) {
      const auto backup = backups_.find(move.account);
      if (backup != backups_.end()) given = restore_identity_backup(backup->second, move.staging, protection_);
    } else if (move.identity == IdentitySource::Waiting) {
      auto peer = p2p::PeerId::from_str(move.peer);
      if (peer) given = write_account_id(move.staging, *peer);
    } else if (move.identity == IdentitySource::Folder) {
      given = copy_identity_files(folder_, move.staging);
    }
    if (!given) return failed(given.error());
    for (const char* name : kNodeListFiles) {
      std::error_code error;
      // The node lists are optional: a missing one is skipped, one already in staging is kept, and
      // a failed copy does not stop the split.
      if (fs::is_regular_file(folder_ / name, error) && !fs::exists(move.staging / name, error)) {
        fs::copy_file(folder_ / name, move.staging / name, error);
      }
    }
    // Reads the owner back from the finished folder, so that no folder is committed under another
    // account's name or under none.
    const auto owner = account_of_folder(move.staging, protection_);
    if (!owner || owner->to_base58() != move.peer) {
      return failed("la carpeta preparada de " + short_tag(move.account) + " no queda a su nombre");
    }
    return {};
  }

  // Places a move's media and keeps its index in step. `Left` means the file was not placed; a
  // `Copied` with no bytes is counted as linked.
  tl::expected<void, SplitFailure> place_plan(const SplitMove& move, const MovePlan& plan) {
    std::vector<std::string> taken;
    for (const auto& item : plan.items) {
      auto placed = place_media_file(item, move.merge);
      if (!placed) return failed(placed.error());
      if (const auto* copied = std::get_if<Copied>(&*placed); copied && copied->bytes > 0) {
        ++outcome_.copied;
        outcome_.copied_bytes = saturating_add(outcome_.copied_bytes, copied->bytes);
      } else if (std::holds_alternative<Left>(*placed)) {
        if (item.is_object) taken.push_back(item.cid);
      } else {
        ++outcome_.linked;
      }
    }
    if (taken.empty()) return {};
    auto known = media_paths_for_cids(folder_database(move.target), taken);
    if (!known) return failed(known.error());
    std::vector<std::string> forgotten;
    for (const auto& cid : taken) {
      // If ids a and b were left and the target's index has a path for a, only b is removed from
      // the staged index. Otherwise b's row would point to a file that is not its own.
      if (!known->contains(cid)) forgotten.push_back(cid);
    }
    if (auto forgot = forget_media_index_rows(move.staging / "db" / kDatabaseFileName, forgotten); !forgot) {
      return failed(forgot.error());
    }
    spdlog::warn("[CUENTAS] {} piezas con el nombre ya ocupado en {}: se dejan sus ficheros", forgotten.size(),
                 plan.destination_folder.string());
    return {};
  }

  tl::expected<void, SplitFailure> place_files() {
    for (std::size_t m = 0; m < journal_.moves.size(); ++m) {
      const auto& move = journal_.moves[m];
      if (!move.merge) {
        if (auto given = give_identity(move); !given) return given;
      }
      // `plans_[m]` belongs to `moves[m]`, as both were filled in the same order. The staged
      // databases must exist by now, because rows may be deleted from them.
      if (auto placed = place_plan(move, plans_[m]); !placed) return placed;
    }
    return {};
  }

  tl::expected<SplitOutcome, SplitFailure> commit() {
    // The turning point: this phase must be on disk before the first rename, so that an
    // interrupted switch can be told from an unfinished preparation and repeated.
    journal_.phase = SplitPhase::Committing;
    if (auto written = write_split_journal(folder_, journal_); !written) return failed(written.error());
    if (stopped("cambiar")) return interrupted();
    if (auto switched = switch_active_folder(request_.data_root, journal_, protection_); !switched) {
      return failed(switched.error());
    }
    // Reached only after a complete switch. On an error the work folder stays, since it still
    // holds the staged pieces a repeat needs.
    cleanup_split_workdir(folder_);
    note_step("cambiar");
    // Replaces the list taken from the journal, which put the keeper first, with the
    // classification's own order.
    outcome_.accounts = split_.accounts;
    outcome_.keeper = split_.accounts[split_.default_account];
    outcome_.elapsed_ms = ms_between(request_.started_at, Clock::now());
    // A member is not moved implicitly on return, so without the move the whole outcome would be
    // copied.
    return std::move(outcome_);
  }

  const SplitRequest& request_;
  const DataProtection& protection_;
  const fs::path folder_;
  const fs::path database_;
  const fs::path work_;
  std::optional<p2p::PeerId> in_use_;
  IdentityBackupIndex backups_;
  SplitInput input_;
  SplitClassification split_;
  std::vector<p2p::PeerId> peers_;
  SplitJournal journal_;
  fs::path media_root_;
  std::vector<MovePlan> plans_;
  std::vector<fs::path> copy_paths_;
  SplitOutcome outcome_;
  Clock::time_point mark_;
};

}  // namespace

fs::path folder_database(const fs::path& folder) { return folder / "db" / kDatabaseFileName; }

// A custom path is used as it stands, not joined to the folder. An absent, empty or unreadable
// setting falls back to the folder's own "media".
fs::path folder_media_root(const fs::path& folder, const fs::path& database) {
  auto custom = read_config_at(database, "media:custom_path");
  if (custom && *custom && !(*custom)->empty()) return fs::path(**custom);
  return folder / "media";
}

// The keeper comes first in `accounts`, followed by the moves. If its peer text cannot be parsed,
// that first entry is empty. Times and file counts are not in the journal and keep their defaults.
SplitOutcome outcome_from_journal(const SplitJournal& journal) {
  SplitOutcome outcome;
  outcome.folder = journal.folder;
  if (auto keeper = p2p::PeerId::from_str(journal.keeper_peer)) outcome.keeper = account_id_of(*keeper);
  outcome.accounts.push_back(outcome.keeper);
  for (const auto& move : journal.moves) {
    outcome.accounts.push_back(move.account);
    outcome.pieces.push_back(piece_of(move));
  }
  return outcome;
}

tl::expected<SplitOutcome, SplitFailure> split_mixed_account_data(const SplitRequest& request,
                                                                   const DataProtection& protection) {
  return FolderSplit(request, protection).run();
}

}  // namespace corvetail::core
