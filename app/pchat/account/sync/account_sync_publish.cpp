// The publishing half of a sync pass: the snapshot of the replica cut into pages, each page
// compared with the newest copy the nodes hold (or with this device's note of it), then either
// the changed pages written from the highest index down and a new root last, or, with nothing
// to publish, the newest objects copied to the nodes that lack them.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <set>

#include "app/pchat/account/sync/account_sync_read.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"

namespace corvetail::app::pchat {
namespace {

// Page and root versions are cast to std::int64_t when they go into PageV1 and RootV1, so a larger
// unsigned value would turn negative there.
constexpr std::uint64_t kObjectVersionMax = std::numeric_limits<std::int64_t>::max();

// One more than the largest candidate, up to the cap: {0, 40, 41} gives 42. The test for the
// unsigned maximum keeps the increment from wrapping to 0. The list must have at least one
// element, since std::max of an empty list is undefined.
std::uint64_t next_object_version(std::initializer_list<std::uint64_t> candidates) {
  const std::uint64_t top = std::max(candidates);
  return std::min(top == std::numeric_limits<std::uint64_t>::max() ? top : top + 1, kObjectVersionMax);
}

// Versions use this as one candidate. A clock before 1970 counts as 0, because the cast would make
// it a huge number, and the product saturates instead of wrapping: 1700 s gives 1700000.
std::uint64_t clock_ms(std::int64_t now_s) {
  if (now_s < 0) return 0;
  const auto seconds = static_cast<std::uint64_t>(now_s);
  return seconds > std::numeric_limits<std::uint64_t>::max() / 1000 ? std::numeric_limits<std::uint64_t>::max()
                                                                      : seconds * 1000;
}

// The rows come from the same entries, in the same order, that page_digest was given, so the
// digest noted after a write describes what the page carries.
std::vector<core::RecordV1> page_records(const std::vector<core::AcctEntry>& entries) {
  std::vector<core::RecordV1> records;
  records.reserve(entries.size());
  for (const auto& [key, record] : entries) records.push_back(core::acct_row(key, record));
  return records;
}

// The desired state of all pages against the state of the nodes. `pages` and `digests` are both
// indexed by page number below `layout`. compare_pages fills `write_list` and the versions of
// unchanged pages; publishing adds the versions it writes.
struct PagePlan {
  std::uint32_t layout = 1;
  std::vector<std::vector<core::AcctEntry>> pages;
  std::vector<core::PageDigest> digests;
  // Ascending, since pages are compared in index order. A page that lost its last record is listed
  // too, so that an empty page replaces the old one.
  std::vector<std::uint32_t> write_list;
  /// Pages whose copy on the nodes is current, and pages written in this pass.
  std::map<std::uint32_t, std::uint64_t> versions;
};

// Which pages differ from what the nodes hold.
void compare_pages(PchatService& service, const AccountRead& read, PagePlan& plan) {
  // What the nodes hold is taken from the best evidence there is: a copy fetched in this pass,
  // then a note matching the referenced version, then a page of this device's unfinished
  // publication. Notes are used only when their layout is the planned one, since the layout
  // decides which records fall under an index.
  for (std::uint32_t i = 0; i < plan.layout; ++i) {
    const auto& entries = plan.pages[i];
    const auto& digest = plan.digests[i];
    std::optional<PageNote> held;
    bool fetched = false;
    if (const auto copies = read.fetched.find(i); copies != read.fetched.end() && !copies->second.empty()) {
      // The digest is computed again from the records of the newest copy, which is the last one in
      // the list.
      core::AcctMap newest;
      (void)core::merge_page_records(newest, copies->second.back().page.records);
      held = PageNote{core::map_page_digest(newest), copies->second.back().version};
      fetched = true;
    } else if (plan.layout == read.root_layout && read.known.contains(i)) {
      held = read.known.at(i);
    } else if (read.publishing && plan.layout == read.pub_layout && read.own_pending.contains(i)) {
      held = read.own_pending.at(i);
    }
    // Nothing is known of this page on the nodes. With records it must be written; without any
    // there is nothing to replace, and the root leaves empty pages out.
    if (!held) {
      if (!entries.empty()) plan.write_list.push_back(i);
      continue;
    }
    if (held->digest != digest) {
      plan.write_list.push_back(i);
      continue;
    }
    // Both sides are empty. The page gets no version because root_is_current and the new root skip
    // empty pages.
    if (entries.empty()) continue;
    plan.versions[i] = held->version;
    // Only a fetched copy needs a new note; the other two sources were notes already.
    if (fetched) write_page_note(service, plan.layout, i, PageNote{digest, held->version});
  }
}

// Whether the newest root read already lists exactly the non-empty pages in their versions.
bool root_is_current(const AccountRead& read, const PagePlan& plan, bool snapshot_empty) {
  // With no root read, an empty replica has nothing to announce, while a non-empty one needs its
  // first root.
  if (read.roots.empty()) return snapshot_empty;
  const auto& root = read.roots.back().root;
  if (root.layout != plan.layout) return false;
  std::map<std::uint32_t, std::uint64_t> listed;
  // Maps make the comparison independent of the order in which the root lists its pages.
  for (const auto& ref : root.pages) listed[ref.index] = static_cast<std::uint64_t>(ref.version);
  std::map<std::uint32_t, std::uint64_t> wanted;
  for (std::uint32_t i = 0; i < plan.layout; ++i) {
    if (plan.pages[i].empty()) continue;
    const auto version = plan.versions.find(i);
    // A page with records but no version is waiting in the write list, so the root cannot be
    // current.
    if (version == plan.versions.end()) return false;
    wanted[i] = version->second;
  }
  // With page 0 at version 7 and page 1 empty, only a root listing exactly {0: 7} matches; one
  // that still lists page 1 has to be replaced.
  return listed == wanted;
}

// An object to copy exactly as it was read: the sealed bytes and the version are reused, so
// nothing is encoded or sealed again.
struct CatchUpItem {
  core::AccountKeyKind kind;
  std::uint32_t index = 0;
  std::uint64_t version = 0;
  Bytes sealed;
  std::vector<std::string> lacking;
};

std::vector<std::string> nodes_lacking(const std::vector<std::string>& nodes, const std::set<std::string>& holders) {
  std::vector<std::string> lacking;
  for (const auto& node : nodes) {
    if (!holders.contains(node)) lacking.push_back(node);
  }
  return lacking;
}

// A node with an older version counts as lacking. If A holds version 5, B and C hold 7, and D
// holds nothing, A and D get version 7. Pages that were not fetched have no sealed bytes here and
// are left out. The root goes in last, so the pages are sent before it.
std::vector<CatchUpItem> catch_up_items(const AccountRead& read, const std::vector<std::string>& nodes) {
  std::vector<CatchUpItem> items;
  for (const auto& [index, copies] : read.fetched) {
    if (copies.empty()) continue;
    const auto& newest = copies.back();
    std::set<std::string> holders;
    for (const auto& copy : copies) {
      if (copy.version == newest.version) holders.insert(copy.node);
    }
    if (auto lacking = nodes_lacking(nodes, holders); !lacking.empty()) {
      items.push_back({core::AccountKeyKind::Page, index, newest.version, newest.sealed, std::move(lacking)});
    }
  }
  if (!read.roots.empty()) {
    const auto& newest = read.roots.back();
    std::set<std::string> holders;
    for (const auto& copy : read.roots) {
      if (copy.version == newest.version) holders.insert(copy.node);
    }
    if (auto lacking = nodes_lacking(nodes, holders); !lacking.empty()) {
      items.push_back({core::AccountKeyKind::Root, 0, newest.version, newest.sealed, std::move(lacking)});
    }
  }
  return items;
}

p2p::Task<void> catch_up_nodes(AccountSyncParts parts, std::shared_ptr<const AccountRead> read,
                               std::optional<std::string> dirty, AccountSyncReport* report) {
  auto& service = *parts.service;
  // There is nothing of this device left to publish, so the request that led here is met; a
  // different token set meanwhile stays.
  clear_dirty_if_unchanged(service, dirty);
  auto probing = probe_inbox_nodes(parts.service);
  const auto nodes = co_await std::move(probing);
  const auto items = catch_up_items(*read, nodes);
  const auto secret = core::pchat_identity_secret(service.env().host_identity_keypair());
  const auto& timers = service.transport().timers;
  const auto started = timers->now();
  std::uint64_t writes = 0;
  bool stopped = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first item goes out whatever the budget, so every pass with something to copy makes an
    // attempt. Time is checked between items only; a write in progress is not cut short.
    if (i > 0 && timers->now() - started >= service.sync_budget()) {
      stopped = true;
      break;
    }
    const auto& item = items[i];
    auto putting = put_account_object(parts.service, core::derive_account_signing_key(secret, item.kind, item.index),
                                      item.version, item.sealed, item.lacking);
    // Counts node writes, not objects: two items accepted by 3 nodes and 1 node add 4.
    writes += (co_await std::move(putting)).accepted;
  }
  if (writes > 0) {
    spdlog::info("[ACCT] estado: {} escritura(s) para poner al día nodos atrasados{}", writes,
                 stopped ? " (lo demás, en la siguiente vuelta)" : "");
  }
  report->catch_up_writes += writes;
  // The old token may be gone by now, so a new mark keeps the remaining copies from being
  // forgotten. The outcome is still UpToDate, because only other nodes lag.
  if (stopped) mark_account_dirty(service);
  record_sync_outcome(service, report->outcome, {AccountSyncOutcome::UpToDate{}});
}

// TooBig is not a success, so record_sync_outcome leaves the error text stored here in place.
void end_too_big(PchatService& service, AccountSyncReport& report) {
  (void)service.config_set("acct:error", kAccountTooBigText);
  record_sync_outcome(service, report.outcome, {AccountSyncOutcome::TooBig{std::string(kAccountTooBigText)}});
}

// The outcome carries a general text; callers log the specific cause first.
void end_failed(PchatService& service, AccountSyncReport& report) {
  record_sync_outcome(service, report.outcome, {AccountSyncOutcome::Failed{std::string(core::kAcctBackupError)}});
}

// Writes the changed pages and then the root; gives `rerun`.
p2p::Task<bool> publish_pages_and_root(AccountSyncParts parts, std::shared_ptr<const AccountRead> read, PagePlan plan,
                                       std::optional<std::string> dirty, std::size_t record_count,
                                       AccountSyncReport* report) {
  auto& service = *parts.service;
  auto probing = probe_inbox_nodes(parts.service);
  const auto nodes = co_await std::move(probing);
  // Stored before the first page goes out, so that a pass cut short leaves a record of the layout
  // its pages were cut for. It is deleted only after a root is accepted.
  if (!plan.write_list.empty()) (void)service.config_set("acct:pub_layout", std::to_string(plan.layout));
  const auto secret = core::pchat_identity_secret(service.env().host_identity_keypair());
  const auto state_key = core::derive_account_state_key(secret);
  const auto& timers = service.transport().timers;
  const auto started = timers->now();
  // Starts at the maximum so that the first accepted write sets it; by the time it is reported,
  // the root has lowered it.
  std::uint64_t min_accepted = std::numeric_limits<std::uint64_t>::max();
  bool rerun = false;
  const std::int64_t now_s = service.env().host_now();

  std::uint64_t written = 0;
  for (auto it = plan.write_list.rbegin(); it != plan.write_list.rend(); ++it) {
    const std::uint32_t i = *it;
    // At least one page is written per pass. Stopping here leaves the old root on the nodes, and
    // keeps "acct:pub_layout" and the notes of the written pages for the next pass. With 5 pages
    // listed and 2 written, `left` is 3.
    if (written > 0 && timers->now() - started >= service.sync_budget()) {
      const std::uint64_t left = plan.write_list.size() - written;
      spdlog::info("[ACCT] estado: {} página(s) escrita(s) en esta vuelta; quedan {} para la siguiente", written, left);
      mark_account_dirty(service);
      record_sync_outcome(service, report->outcome, {AccountSyncOutcome::PartlyPublished{written, left}});
      co_return rerun;
    }
    const auto copies = read->fetched.find(i);
    const std::uint64_t fetched_version =
        copies == read->fetched.end() || copies->second.empty() ? 0 : copies->second.back().version;
    const auto referenced = read->referenced.find(i);
    // The new version must exceed the newest copy read, the version the roots reference and the
    // last one this device got accepted. With no copy, 40 referenced, 41 stored and a clock of
    // 1700 s, it is 1700001; if the clock is behind, the stored versions still push it up.
    const std::uint64_t version = next_object_version(
        {fetched_version, referenced == read->referenced.end() ? 0 : referenced->second,
         acct_config_u64(service, "acct:page_ver:" + std::to_string(i)), clock_ms(now_s)});
    core::PageV1 page{i, plan.layout, static_cast<std::int64_t>(version), page_records(plan.pages[i]), now_s, {}};
    auto plaintext = core::encode_account_page(page);
    // An encoding error is passed on in the result type of sealing, so the check below handles
    // both.
    auto sealed = plaintext ? core::seal_account_object(state_key, core::AccountKeyKind::Page, i, *plaintext)
                            : core::PchatResult<Bytes>(tl::unexpected(plaintext.error()));
    if (!sealed) {
      if (sealed.error() == core::RecordError::TooLarge) {
        end_too_big(service, *report);
      } else {
        spdlog::warn("[ACCT] no se pudo sellar una página: {}", core::record_error_text(sealed.error()));
        end_failed(service, *report);
      }
      co_return rerun;
    }
    auto putting = put_account_object(parts.service, core::derive_account_signing_key(secret, core::AccountKeyKind::Page, i),
                                      version, std::move(*sealed), nodes);
    const PutOutcome put = co_await std::move(putting);
    // Kept across the whole publication: a conflict on one page still asks for a rerun if a later
    // step ends the pass.
    rerun = rerun || put.conflict;
    // Stopping before the root keeps it from referencing a page version that no node took.
    if (put.accepted == 0) {
      spdlog::warn("[ACCT] ningún nodo aceptó la página {} (versión {})", i, version);
      record_sync_outcome(service, report->outcome, {AccountSyncOutcome::NotAccepted{}});
      co_return rerun;
    }
    min_accepted = std::min(min_accepted, put.accepted);
    (void)service.config_set("acct:page_ver:" + std::to_string(i), std::to_string(version));
    plan.versions[i] = version;
    // Matches the "acct:page_ver:" value stored just above; read_own_pending_page needs both to
    // agree before it recognises the page as this device's own.
    write_page_note(service, plan.layout, i, PageNote{plan.digests[i], version});
    ++written;
  }

  // Built only after every listed page was accepted by some node. The version 0 is a placeholder
  // until the real one is computed below.
  core::RootV1 root{0, plan.layout, {}, now_s, {}};
  for (std::uint32_t j = 0; j < plan.layout; ++j) {
    if (plan.pages[j].empty()) continue;
    std::uint64_t version = 0;
    if (const auto held = plan.versions.find(j); held != plan.versions.end()) {
      version = held->second;
    } else if (const auto copies = read->fetched.find(j); copies != read->fetched.end() && !copies->second.empty()) {
      version = copies->second.back().version;
    }
    root.pages.push_back({j, static_cast<std::int64_t>(version)});
  }
  const std::uint64_t root_version = next_object_version(
      {read->roots.empty() ? 0 : read->roots.back().version, acct_config_u64(service, "acct:root_pub"), clock_ms(now_s)});
  root.version = static_cast<std::int64_t>(root_version);
  auto sealed_root = core::seal_account_root(state_key, root);
  if (!sealed_root) {
    spdlog::warn("[ACCT] no se pudo sellar la raíz: {}", core::record_error_text(sealed_root.error()));
    end_failed(service, *report);
    co_return rerun;
  }
  // Must precede the write. Once a root is on the nodes this device can read it back, and without
  // the widened range that could clear the vault mark. If the range cannot be stored, the root is
  // withheld.
  if (auto widened = widen_vault_partial(service, root_version); !widened) {
    spdlog::warn("[ACCT] la raíz no se publica: no se pudo anotar en la marca del Baúl a medias");
    record_sync_outcome(service, report->outcome, {AccountSyncOutcome::Failed{widened.error().message}});
    co_return rerun;
  }
  auto putting = put_account_object(parts.service, core::derive_account_signing_key(secret, core::AccountKeyKind::Root, 0),
                                    root_version, std::move(*sealed_root), nodes);
  const PutOutcome put = co_await std::move(putting);
  rerun = rerun || put.conflict;
  // "acct:pub_layout" and the dirty token are still set here, so the publication stays recorded as
  // unfinished.
  if (put.accepted == 0) {
    spdlog::warn("[ACCT] ningún nodo aceptó la raíz (versión {}, {} probados)", root_version, nodes.size());
    record_sync_outcome(service, report->outcome, {AccountSyncOutcome::NotAccepted{}});
    co_return rerun;
  }
  // The smallest count over the pages and the root: pages accepted by 3 and 2 nodes and a root by
  // 3 report 2.
  min_accepted = std::min(min_accepted, put.accepted);
  (void)service.config_set("acct:root_pub", std::to_string(root_version));
  (void)service.config_set("acct:root_seen", std::to_string(root_version));
  (void)service.config_set("acct:layout", std::to_string(plan.layout));
  (void)service.config_delete("acct:pub_layout");
  // Waits until the root is accepted, since every earlier exit must leave the mark in place.
  clear_dirty_if_unchanged(service, dirty);
  spdlog::info("[ACCT] estado publicado: raíz {} con {} página(s) nueva(s) en {} de {} nodos ({} registros)", root_version,
               plan.write_list.size(), min_accepted, nodes.size(), record_count);
  record_sync_outcome(service, report->outcome,
                      {AccountSyncOutcome::Published{root_version, plan.write_list.size(), min_accepted, nodes.size()}});
  co_return rerun;
}

}  // namespace

// Decides between the two endings of a pass. The snapshot is cut into pages, the pages are
// compared, and the result selects catch-up or publication; a snapshot that does not fit ends the
// pass before any node is written.
p2p::Task<bool> publish_account_state(AccountSyncParts parts, std::shared_ptr<const AccountRead> read,
                                      std::vector<core::AcctEntry> snapshot, std::optional<std::string> dirty,
                                      AccountSyncReport* report) {
  auto& service = *parts.service;
  const std::uint64_t remembered = acct_config_u64(service, "acct:layout");
  // The larger of the pages read and the layout last published, so 4 pages read and a remembered 2
  // give 4. A remembered value beyond 32 bits counts as 1.
  const std::uint64_t minimum =
      std::max<std::uint64_t>(read->pages_read, remembered <= std::numeric_limits<std::uint32_t>::max() ? remembered : 1);
  const auto choice = core::choose_page_layout(snapshot, minimum);
  if (choice.too_big) {
    end_too_big(service, *report);
    co_return false;
  }
  PagePlan plan;
  plan.layout = choice.layout;
  plan.pages = core::assign_pages(snapshot, plan.layout);
  for (const auto& page : plan.pages) plan.digests.push_back(core::page_digest(page));
  compare_pages(service, *read, plan);
  // An unfinished publication goes on to publish even when all pages match. The write list may
  // then be empty, and writing just the root completes it.
  if (root_is_current(*read, plan, snapshot.empty()) && plan.write_list.empty() && !read->publishing) {
    auto catching = catch_up_nodes(parts, read, std::move(dirty), report);
    co_await std::move(catching);
    co_return false;
  }
  auto publishing = publish_pages_and_root(parts, read, std::move(plan), std::move(dirty), snapshot.size(), report);
  co_return co_await std::move(publishing);
}

}  // namespace corvetail::app::pchat
