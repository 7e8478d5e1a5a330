/*
 * Decides whether the old index still has to be read, fetches its copies from the inbox nodes and
 * applies them. The stored progress and the account's own lists can end a run before a node is
 * asked. Otherwise the answers are reduced to readable copies, which are applied in version order,
 * or to a count of not-found answers, which moves the no-list record on. The setting is written
 * only where a run reached a conclusion, so a run without an answer leaves the earlier progress
 * standing.
 */
#include "app/pchat/account/legacy_index/legacy_index_migration.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/pchat/account/legacy_index/legacy_index_progress.hpp"
#include "app/pchat/nodes/delivery_publication.hpp"
#include "app/pchat/nodes/inbox_probe.hpp"
#include "app/pchat/nodes/node_calls.hpp"
#include "app/records/versioned_blob.hpp"
#include "core/account_state/acct_keys.hpp"
#include "core/account_state/acct_values.hpp"
#include "core/crypto/legacy_index_seal.hpp"
#include "core/node/store_request_form.hpp"

namespace corvetail::app::pchat {
namespace {

// One usable copy of the index, as a node served it.
struct IndexCandidate {
  std::string node;
  core::IndexV1 index;
  // Kept in sealed form beside the opened index so that identical copies can be recognised by
  // their bytes.
  Bytes blob;
  std::uint64_t served_version = 0;
};

struct IndexCopies {
  std::vector<IndexCandidate> candidates;
  std::size_t not_found = 0;
};

// Sorts the answers into usable copies and not-found answers. Failed calls, other statuses and
// unreadable bodies are dropped without being counted, so the caller can tell "there is no index"
// from "nobody could say".
IndexCopies open_index_copies(const core::IndexKeys& keys, NodeOutcomes outcomes) {
  IndexCopies copies;
  for (auto& [node, outcome] : outcomes) {
    if (!outcome) continue;
    if (!outcome->outcome.is<NodeHttpOutcome::Ok>()) {
      if (outcome->outcome.is<NodeHttpOutcome::NotFound>()) ++copies.not_found;
      continue;
    }
    auto served = read_versioned_blob(outcome->response.body);
    if (!served) continue;
    auto opened = core::open_legacy_index(keys, served->blob);
    if (!opened) {
      spdlog::warn("[PCHAT] el nodo {} sirve una lista vieja ilegible ({})", node, core::record_error_text(opened.error()));
      continue;
    }
    // The version outside the seal decides the order below, so it must agree with the one inside;
    // otherwise a node could present an old copy as the newest.
    if (opened->version != served->version) {
      spdlog::warn("[PCHAT] el nodo {} sirve una lista vieja que dice ser la versión {} y trae la {}: se ignora", node,
                   served->version, opened->version);
      continue;
    }
    copies.candidates.push_back({node, std::move(*opened), std::move(served->blob), served->version});
  }
  // Older versions first, so a newer copy has the last word where entries differ.
  std::stable_sort(copies.candidates.begin(), copies.candidates.end(), [](const auto& a, const auto& b) {
    // Equal versions are ordered by node, so the result does not depend on which node answered
    // first.
    if (a.served_version != b.served_version) return a.served_version < b.served_version;
    return a.node < b.node;
  });
  return copies;
}

// Moves the no-list record on by one step and stores the result, which is either the updated
// record or the done value once the search is given up.
LegacyIndexOutcome settle_without_index(PchatService& service, const std::optional<NoListRecord>& record) {
  const NoListStep step = no_list_step(record, service.env().host_now());
  service.config_set(kLegacyIndexSetting, step.value);
  if (step.gave_up) {
    spdlog::info(
        "[ACCT] no hay lista vieja de recuperación en los nodos (comprobado durante días): no hay nada que migrar");
    return {LegacyIndexOutcome::NoListAfterDays{}};
  }
  if (step.first) {
    spdlog::info("[ACCT] los nodos que contestan no tienen lista vieja de recuperación: se volverá a mirar");
  }
  return {LegacyIndexOutcome::NoListYet{}};
}

p2p::Task<LegacyIndexOutcome> apply_index_copies(std::shared_ptr<PchatService> service,
                                                 std::vector<IndexCandidate> candidates) {
  LegacyIndexSummary total;
  std::set<Bytes> seen;
  for (auto& candidate : candidates) {
    // Several nodes can serve the same bytes; only the first such copy is applied, which also
    // keeps the totals from counting it twice.
    if (!seen.insert(candidate.blob).second) continue;
    auto applying = apply_legacy_index(service, std::move(candidate.index));
    total += co_await std::move(applying);
  }
  // Done once after all copies, however many of them raised the epoch. A failed publication is
  // only logged and does not change the setting below.
  if (total.epoch_raised) {
    auto publishing = publish_delivery_record(service);
    auto published = co_await std::move(publishing);
    if (!published) {
      spdlog::info("[ACCT] la época subió con la lista vieja y el buzón nuevo queda para luego: {}", published.error());
    }
  }
  // Only store or setting failures ask for another run. With to_retry 0 and malformed 3 the
  // migration is done, since a refused entry would be refused again.
  service->config_set(kLegacyIndexSetting, total.to_retry == 0 ? kLegacyIndexDone : kLegacyIndexRetry);
  spdlog::info(
      "[ACCT] lista vieja de recuperación migrada: {} chats, {} grupos, {} bloqueos y {} enlaces nuevos ({} grupos "
      "omitidos, {} entradas mal formadas, {} por reintentar)",
      total.new_chats, total.new_groups, total.new_blocks, total.new_links, total.skipped_groups, total.malformed,
      total.to_retry);
  co_return LegacyIndexOutcome{LegacyIndexOutcome::Migrated{total}};
}

}  // namespace

Result<bool> account_has_lists(PchatService& service) {
  bool has_lists = false;
  auto read = service.account_replica().read_map([&has_lists](const core::AcctMap& map) {
    // lower_bound gives the first key not below the prefix, which may already belong to another
    // family, hence the test of the prefix.
    const auto chat = map.records.lower_bound(core::acct_prefix::chat);
    if (chat != map.records.end() && chat->first.starts_with(core::acct_prefix::chat)) {
      has_lists = true;
      return;
    }
    for (auto group = map.records.lower_bound(core::acct_prefix::group);
         group != map.records.end() && group->first.starts_with(core::acct_prefix::group); ++group) {
      // A group record without a value, or one that cannot be decoded, counts as a list too; only
      // records that clearly say left are passed over.
      if (!group->second.value) {
        has_lists = true;
        return;
      }
      const auto decoded = core::decode_group_v1(*group->second.value);
      if (!decoded || decoded->state != core::kGroupLeft) {
        has_lists = true;
        return;
      }
    }
  });
  if (!read) return tl::unexpected(read.error());
  return has_lists;
}

p2p::Task<LegacyIndexOutcome> migrate_legacy_index(AccountLoopParts parts) {
  std::shared_ptr<PchatService> service = parts.sync.service;
  auto readying = service->env().host_ready();
  co_await std::move(readying);
  const auto progress = read_legacy_index_progress(service->config_get(kLegacyIndexSetting));
  if (std::holds_alternative<LegacyIndexProgress::Done>(progress.state)) co_return LegacyIndexOutcome{LegacyIndexOutcome::AlreadyDone{}};
  // Any other progress gives no record, so a not-found result would then start a new count.
  const auto record = std::holds_alternative<NoListRecord>(progress.state)
                          ? std::optional<NoListRecord>(std::get<NoListRecord>(progress.state))
                          : std::nullopt;

  auto flushing = flush_account_changes(parts);
  co_await std::move(flushing);
  // A forced progress skips this check, so lists already in the account state do not end the run.
  if (!progress.forced()) {
    auto has_lists = account_has_lists(*service);
    if (!has_lists) co_return LegacyIndexOutcome{LegacyIndexOutcome::StoreError{}};
    if (*has_lists) {
      service->config_set(kLegacyIndexSetting, kLegacyIndexDone);
      spdlog::info("[ACCT] la cuenta ya lleva sus grupos y sus chats: la lista vieja de recuperación no se lee");
      co_return LegacyIndexOutcome{LegacyIndexOutcome::AccountHasLists{}};
    }
  }

  auto probing = probe_inbox_nodes(service);
  auto nodes = co_await std::move(probing);
  if (nodes.empty()) co_return LegacyIndexOutcome{LegacyIndexOutcome::NoAnswer{}};
  const core::IndexKeys keys =
      core::derive_index_keys(core::pchat_identity_secret(service->env().host_identity_keypair()));
  auto calling = call_nodes_concurrently(
      service, std::move(nodes),
      NodeOpSpec{core::store_wire::store_path_index(keys.address), {}, false, NodeMethod::Get}, keys.signing_keypair);
  auto copies = open_index_copies(keys, co_await std::move(calling));
  if (copies.candidates.empty()) {
    // Nothing is written here, so nodes that are merely unreachable do not add to the checks. Two
    // timeouts and one not-found answer do reach the step below.
    if (copies.not_found == 0) co_return LegacyIndexOutcome{LegacyIndexOutcome::NoAnswer{}};
    co_return settle_without_index(*service, record);
  }
  auto applying = apply_index_copies(service, std::move(copies.candidates));
  co_return co_await std::move(applying);
}

}  // namespace corvetail::app::pchat
