/*
 * Runs one sync pass: the nodes' roots and pages are read, merged into the replica, applied and
 * then published back. One AccountRead carries the read through a fixed order: the layout decides
 * which indexes matter, the plan splits them into pages to fetch and pages the device's notes
 * answer for, and the judgement needs the fetched copies sorted. Its verdicts steer the rest: an
 * incomplete read is still merged but not published, and a page newer than the roots keeps the
 * vault-partial note. Early ends record their outcome in the report shared by the run's passes.
 */
#include "app/pchat/account/sync/account_sync.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "app/pchat/account/sync/account_sync_read.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "core/store/account_dirty.hpp"

namespace corvetail::app::pchat {
namespace {

// Past this long without a sync the pass trusts nothing it remembers of the nodes.
constexpr std::int64_t kSyncTrustLocalS = 12'960'000;  // 150 days

bool sync_trusts_local(PchatService& service, bool force) {
  if (force) return false;
  const std::uint64_t synced = acct_config_u64(service, "acct:synced_at");
  if (synced == 0) return true;
  // The wide type keeps the subtraction signed: with now at 1,000 and a saved time of 1,600 the
  // age is -600 and counts as recent, while unsigned arithmetic would wrap to a huge age.
  return static_cast<__int128>(service.env().host_now()) - synced < kSyncTrustLocalS;
}

// Puts the newest copy last, where judge_read looks for it, so it must run after the last
// add_fetched.
void sort_page_copies(PageRead& fetched) {
  for (auto& [index, copies] : fetched) {
    std::stable_sort(copies.begin(), copies.end(), [](const PageCopy& a, const PageCopy& b) {
      return std::tie(a.version, a.node) < std::tie(b.version, b.node);
    });
  }
}

// Appends without looking for duplicates; the caller's set of asked indexes keeps a page from
// being read twice.
void add_fetched(PageRead& into, PageRead more) {
  for (auto& [index, copies] : more) {
    auto& held = into[index];
    held.insert(held.end(), std::make_move_iterator(copies.begin()), std::make_move_iterator(copies.end()));
  }
}

std::uint32_t declared_layout(const PageRead& fetched) {
  std::uint32_t declared = 0;
  for (const auto& [index, copies] : fetched) {
    for (const auto& copy : copies) declared = std::max(declared, copy.page.layout);
  }
  return declared;
}

// The root layout, the references, the publication in progress and `pages_read`.
void read_layout(PchatService& service, AccountRead& read) {
  std::uint32_t layout = 0;
  // Older roots count too: the layout and each page's version are the highest any copy states. If
  // root 7 refers to page 3 at version 12 and root 8 at version 11, version 12 is required.
  for (const auto& copy : read.roots) {
    layout = std::max(layout, copy.root.layout);
    for (const auto& ref : copy.root.pages) {
      auto& referenced = read.referenced[ref.index];
      referenced = std::max(referenced, static_cast<std::uint64_t>(ref.version));
    }
  }
  // Without a root the layout comes from this device's memory; values outside 2 to the 32-bit
  // limit, 0 included, fall back to one page.
  if (read.roots.empty()) {
    const std::uint64_t remembered = acct_config_u64(service, "acct:layout");
    layout = remembered >= 2 && remembered <= std::numeric_limits<std::uint32_t>::max()
                 ? static_cast<std::uint32_t>(remembered)
                 : 1;
  }
  read.root_layout = layout;
  const std::uint64_t pub_layout = acct_config_u64(service, "acct:pub_layout");
  read.publishing = pub_layout >= 1 && pub_layout <= core::kAccountMaxLayout;
  read.pub_layout = read.publishing ? static_cast<std::uint32_t>(pub_layout) : 0;
  // With a root layout of 4 and a publication of 8, indexes 0 to 7 are considered.
  read.pages_read = std::max(read.root_layout, read.pub_layout);
}

// Which page indexes to fetch; those this device's notes vouch for go into `known` or
// `own_pending` instead.
std::vector<std::uint32_t> plan_page_reads(PchatService& service, AccountRead& read, bool trust_local) {
  // Page notes may stand in for reads only when every root copy has the same version and no node
  // lacked one or gave a bad one. A node that did not answer is in neither list and does not break
  // the agreement.
  const bool all_agree = trust_local && !read.roots.empty() && read.root_others.empty() &&
                         std::all_of(read.roots.begin(), read.roots.end(), [&](const RootCopy& copy) {
                           return copy.version == read.roots.back().version;
                         });
  std::vector<std::uint32_t> fetch;
  for (std::uint32_t i = 0; i < read.pages_read; ++i) {
    const auto referenced = read.referenced.find(i);
    if (read.publishing && trust_local) {
      const auto own = read_own_pending_page(service, read.pub_layout, i);
      // A pending page older than the roots' reference is not used, and the index goes on to the
      // checks below.
      if (own && (referenced == read.referenced.end() || own->version >= referenced->second)) {
        read.own_pending.emplace(i, *own);
        continue;
      }
    }
    if (i < read.root_layout) {
      if (!all_agree) {
        fetch.push_back(i);
      } else if (referenced != read.referenced.end()) {
        const auto note = read_page_note(service, read.root_layout, i);
        // Only an exact version match spares the read; an index that the agreeing roots do not
        // refer to is neither fetched nor noted.
        if (note && note->version == referenced->second) {
          read.known.emplace(i, *note);
        } else {
          fetch.push_back(i);
        }
      }
    } else if (!trust_local) {
      // Indexes past the root layout are here because of this device's own publication, so they
      // are fetched only when its notes are not trusted.
      fetch.push_back(i);
    }
  }
  return fetch;
}

// Every referenced page obtained in at least the referenced version, and whether a copy with
// records newer than any root, not one of this device's own pending pages, was seen.
void judge_read(PchatService& service, AccountRead& read) {
  // With nothing referenced this is true, so an account without a root counts as completely read
  // and can go on to publication.
  read.complete = std::all_of(read.referenced.begin(), read.referenced.end(), [&](const auto& entry) {
    const auto& [index, version] = entry;
    if (read.known.contains(index) || read.own_pending.contains(index)) return true;
    const auto copies = read.fetched.find(index);
    return copies != read.fetched.end() && !copies->second.empty() && copies->second.back().version >= version;
  });
  for (const auto& [index, copies] : read.fetched) {
    if (copies.empty()) continue;
    const auto& newest = copies.back();
    const auto referenced = read.referenced.find(index);
    const std::uint64_t floor = referenced == read.referenced.end() ? 0 : referenced->second;
    // An unreferenced page has floor 0. With a reference at 5, a copy at 6 with records counts as
    // newer unless this device's own pending page is also at 6.
    if (newest.version <= floor || newest.page.records.empty()) continue;
    if (read.publishing && newest.page.layout == read.pub_layout) {
      const auto own = read_own_pending_page(service, read.pub_layout, index);
      if (own && own->version == newest.version) continue;
    }
    read.newer_page = true;
    break;
  }
}

p2p::Task<std::optional<AccountRead>> read_account_state(std::shared_ptr<PchatService> service, bool trust_local,
                                                         core::AccountStateKey state_key, AccountSyncReport* report) {
  auto probing = probe_inbox_nodes(service);
  const std::vector<std::string> nodes = co_await std::move(probing);
  if (nodes.empty()) co_return std::nullopt;
  const auto secret = core::pchat_identity_secret(service->env().host_identity_keypair());
  auto root_reading = read_account_root(service, nodes, core::derive_account_signing_key(secret, core::AccountKeyKind::Root, 0),
                                        state_key);
  auto roots = co_await std::move(root_reading);
  if (!roots) co_return std::nullopt;

  AccountRead read;
  read.roots = std::move(roots->roots);
  read.root_others = std::move(roots->others);
  read_layout(*service, read);
  std::vector<std::uint32_t> planned = plan_page_reads(*service, read, trust_local);
  std::set<std::uint32_t> asked(planned.begin(), planned.end());
  auto refused = std::make_shared<std::uint64_t>(0);
  auto page_reading = read_account_pages(service, nodes, state_key, std::move(planned), refused);
  read.fetched = co_await std::move(page_reading);
  // A page that declares more pages than the roots know: a publication of another device with
  // a larger layout is under way, and its other pages are read too.
  for (std::uint32_t declared = declared_layout(read.fetched); declared > read.pages_read;
       declared = declared_layout(read.fetched)) {
    spdlog::info("[ACCT] una página dice un reparto de {} páginas (las raíces, {}): se leen también sus filas", declared,
                 read.root_layout);
    std::vector<std::uint32_t> more;
    // Starts at the root layout, not at pages_read, because the plan may have left out indexes in
    // between. With a root layout of 4, a publication of 8 and a declared 16, indexes 4 to 15 are
    // read except those asked before or pending here.
    for (std::uint32_t i = read.root_layout; i < declared; ++i) {
      if (!asked.contains(i) && !read.own_pending.contains(i)) more.push_back(i);
    }
    asked.insert(more.begin(), more.end());
    auto more_reading = read_account_pages(service, nodes, state_key, std::move(more), refused);
    add_fetched(read.fetched, co_await std::move(more_reading));
    // Raised even if the extra reads brought nothing, so the loop goes on only when a page
    // declares a still larger layout.
    read.pages_read = declared;
  }
  sort_page_copies(read.fetched);
  report->refused += *refused;
  judge_read(*service, read);
  co_return read;
}

// The vault-partial text a read that missed something saves with its records.
Result<std::optional<std::string>> vault_partial_for(PchatService& service, const AccountRead& read) {
  if (read.complete && !read.newer_page) return std::optional<std::string>{};
  auto current = read_vault_partial(service);
  if (!current) return tl::unexpected(current.error());
  VaultPartial partial;
  const std::uint64_t newest = read.roots.empty() ? 0 : read.roots.back().version;
  // With the newest root at 7, a newer page gives mark 8 and a merely incomplete read gives 7. The
  // largest version is kept as it is, since adding one would wrap to 0.
  partial.mark = read.newer_page && newest < std::numeric_limits<std::uint64_t>::max() ? newest + 1 : newest;
  if (*current) {
    // The mark is not lowered: a saved 9 outlasts a new 8, and the saved range is carried over.
    partial.mark = std::max(partial.mark, (*current)->mark);
    partial.range = (*current)->range;
  }
  return std::optional<std::string>{format_vault_partial(partial)};
}

void finish_pass(PchatService& service, AccountSyncReport& report, AccountSyncOutcome outcome) {
  record_sync_outcome(service, report.outcome, std::move(outcome));
}

}  // namespace

// Every early end returns false, so only publication can ask run_account_sync for another pass.
p2p::Task<bool> run_account_sync_pass(AccountSyncParts parts, bool force, AccountSyncReport* report) {
  auto& service = *parts.service;
  const std::int64_t started = service.env().host_now();
  const auto state_key = core::derive_account_state_key(core::pchat_identity_secret(service.env().host_identity_keypair()));
  auto reading = read_account_state(parts.service, sync_trusts_local(service, force), state_key, report);
  std::optional<AccountRead> read = co_await std::move(reading);
  if (!read) {
    finish_pass(service, *report, {AccountSyncOutcome::NoNodes{}});
    co_return false;
  }

  core::AcctMap read_state;
  // All fetched copies are merged, not just the newest, so a record held by one node alone still
  // counts. Pages answered for by notes add nothing here.
  for (const auto& [index, copies] : read->fetched) {
    for (const auto& copy : copies) report->refused += core::merge_page_records(read_state, copy.page.records).refused;
  }
  auto partial = vault_partial_for(service, *read);
  if (!partial) {
    finish_pass(service, *report, {AccountSyncOutcome::Failed{partial.error().message}});
    co_return false;
  }
  auto taken = parts.replica->save_read_state(read_state, *partial);
  if (!taken) {
    finish_pass(service, *report, {AccountSyncOutcome::Failed{taken.error().message}});
    co_return false;
  }
  for (const auto& [key, record] : *taken) report->changed_keys.push_back(key);

  auto applying = parts.apply();
  const std::uint64_t not_applied = co_await std::move(applying);
  if (!taken->empty() || not_applied != 0) {
    spdlog::info("[ACCT] de los nodos llegaron {} cambios del estado de la cuenta ({} sin poder aplicar; lectura {})",
                 taken->size(), not_applied, read->complete ? "completa" : "incompleta");
  }
  // What was read is already saved and applied, but the replica may lack records of a missing
  // page, so the pass stops before publishing.
  if (!read->complete) {
    spdlog::warn("[ACCT] lectura incompleta del estado: se fusiona lo leído y no se publica");
    finish_pass(service, *report, {AccountSyncOutcome::IncompleteRead{}});
    co_return false;
  }
  report->read_complete = true;

  // Only a read whose every record reached the application's tables may say that this device
  // holds what the nodes hold.
  if (not_applied == 0) {
    // The seen root only moves up here. Left unraised while changes wait, it lets
    // poll_account_root go on reporting the root as new.
    if (!read->roots.empty() && acct_config_u64(service, "acct:root_seen") < read->roots.back().version) {
      (void)service.config_set("acct:root_seen", std::to_string(read->roots.back().version));
    }
    raise_fresh_at(service, started, 1);
  }
  if (!read->newer_page) {
    std::vector<std::uint64_t> versions;
    for (const auto& copy : read->roots) versions.push_back(copy.version);
    clear_vault_partial_if_read(service, versions);
  }
  // Both calls come before the snapshot, so what is published reflects them.
  parts.replica->forget_unsynced_records(read_state);
  parts.replica->prune_tombstones();
  auto dirty = service.config_get(core::kAcctDirtySetting);
  auto snapshot = parts.replica->snapshot();
  if (!snapshot) {
    finish_pass(service, *report, {AccountSyncOutcome::Failed{snapshot.error().message}});
    co_return false;
  }
  auto publishing = publish_account_state(parts, std::make_shared<const AccountRead>(std::move(*read)),
                                          std::move(*snapshot), std::move(dirty), report);
  co_return co_await std::move(publishing);
}

}  // namespace corvetail::app::pchat
