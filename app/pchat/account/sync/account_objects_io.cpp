/*
 * Exchanges sealed objects with every listed node at once and filters what is read twice: first by
 * outcome and by whether the body parses, then by opening the seal and comparing the version
 * inside with the served one. Root reads also name the nodes that lacked the object or gave a bad
 * copy, while page reads only count copies refused in the second step. Page reads are driven by
 * one future that polls several tasks from the reader's own frame. Nothing is kept between calls.
 */
#include "app/pchat/account/sync/account_objects_io.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <deque>
#include <tuple>

#include "app/pchat/nodes/node_calls.hpp"
#include "app/records/versioned_blob.hpp"
#include "core/node/store_request_form.hpp"

namespace corvetail::app::pchat {
namespace {

// What the nodes answered for one object, sorted before anything is opened.
struct ObjectAnswers {
  struct Readable {
    std::string node;
    // As served by the node, not yet checked against the sealed content.
    std::uint64_t version = 0;
    Bytes sealed;
  };
  std::vector<Readable> readable;
  std::vector<std::string> not_found;
  std::vector<std::string> unreadable;
};

// A node that gave no answer, or one other than Ok or NotFound, lands in no list. Callers can then
// tell a node without the object from one that said nothing useful.
ObjectAnswers sort_object_answers(NodeOutcomes outcomes) {
  ObjectAnswers sorted;
  for (auto& [node, outcome] : outcomes) {
    if (!outcome) continue;
    if (std::holds_alternative<NodeHttpOutcome::NotFound>(outcome->outcome.value)) {
      sorted.not_found.push_back(node);
    } else if (std::holds_alternative<NodeHttpOutcome::Ok>(outcome->outcome.value)) {
      if (auto blob = read_versioned_blob(outcome->response.body)) {
        sorted.readable.push_back({node, blob->version, std::move(blob->blob)});
      } else {
        sorted.unreadable.push_back(node);
      }
    }
  }
  return sorted;
}

p2p::Task<ObjectAnswers> get_account_object(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                            core::AccountSigningKey key) {
  auto calling = call_nodes_concurrently(service, std::move(nodes),
                                         NodeOpSpec{core::store_wire::store_path_index(key.address), {}, false, NodeMethod::Get},
                                         key.keypair);
  co_return sort_object_answers(co_await std::move(calling));
}

bool same_version(std::int64_t inside, std::uint64_t served) {
  // The sign is tested first: the cast alone would turn -1 into 18,446,744,073,709,551,615, which
  // could equal a served version.
  return inside >= 0 && static_cast<std::uint64_t>(inside) == served;
}

core::AccountSigningKey page_signing_key(PchatService& service, std::uint32_t index) {
  return core::derive_account_signing_key(core::pchat_identity_secret(service.env().host_identity_keypair()),
                                          core::AccountKeyKind::Page, index);
}

// Opens the readable copies of page `index` into `read`, counting the refused ones.
void take_page_copies(const core::AccountStateKey& state_key, std::uint32_t index, ObjectAnswers answers,
                      PageRead& read, std::uint64_t& refused) {
  for (auto& answer : answers.readable) {
    auto page = core::open_account_page(state_key, index, answer.sealed);
    if (!page) {
      spdlog::warn("[ACCT] el nodo {} sirve una página ilegible ({})", answer.node, core::record_error_text(page.error()));
      ++refused;
      continue;
    }
    if (!same_version(page->version, answer.version)) {
      spdlog::warn("[ACCT] el nodo {} sirve una página que dice ser la versión {} y trae la {}: se ignora", answer.node,
                   answer.version, page->version);
      ++refused;
      continue;
    }
    // The map entry is created only here, for an accepted copy, so an index whose copies were all
    // refused stays absent.
    read[index].push_back(PageCopy{std::move(*page), std::move(answer.node), answer.version, std::move(answer.sealed)});
  }
}

}  // namespace

p2p::Task<PutOutcome> put_account_object(std::shared_ptr<PchatService> service, core::AccountSigningKey key,
                                         std::uint64_t version, Bytes sealed, std::vector<std::string> nodes) {
  PutOutcome outcome;
  if (nodes.empty()) co_return outcome;
  auto calling = call_nodes_concurrently(
      service, std::move(nodes),
      NodeOpSpec{core::store_wire::store_path_index_version(key.address, version), std::move(sealed), false, NodeMethod::Put},
      key.keypair);
  // Both fields can be set at once: two nodes that store the object and one that holds another
  // version give accepted 2 and conflict true. A node without an answer changes neither.
  for (const auto& [node, answer] : co_await std::move(calling)) {
    if (!answer) continue;
    if (std::holds_alternative<NodeHttpOutcome::Ok>(answer->outcome.value)) ++outcome.accepted;
    if (std::holds_alternative<NodeHttpOutcome::VersionConflict>(answer->outcome.value)) outcome.conflict = true;
  }
  co_return outcome;
}

p2p::Task<std::optional<RootRead>> read_account_root(std::shared_ptr<PchatService> service,
                                                     std::vector<std::string> nodes, core::AccountSigningKey root_key,
                                                     core::AccountStateKey state_key) {
  auto asking = get_account_object(service, std::move(nodes), std::move(root_key));
  ObjectAnswers answers = co_await std::move(asking);
  RootRead read;
  read.others = answers.not_found;
  read.others.insert(read.others.end(), answers.unreadable.begin(), answers.unreadable.end());
  for (auto& answer : answers.readable) {
    auto root = core::open_account_root(state_key, answer.sealed);
    if (!root) {
      spdlog::warn("[ACCT] el nodo {} sirve una raíz ilegible ({})", answer.node, core::record_error_text(root.error()));
      read.others.push_back(answer.node);
      continue;
    }
    if (!same_version(root->version, answer.version)) {
      spdlog::warn("[ACCT] el nodo {} sirve una raíz que dice ser la versión {} y trae la {}: se ignora", answer.node,
                   answer.version, root->version);
      read.others.push_back(answer.node);
      continue;
    }
    read.roots.push_back(RootCopy{std::move(*root), std::move(answer.node), answer.version, std::move(answer.sealed)});
  }
  // One "not found" is enough to return a result without roots; with only silent nodes or bad
  // copies the answer is none, so a failed read is not taken for an empty account.
  if (read.roots.empty() && answers.not_found.empty()) co_return std::nullopt;
  // Node names break ties, so the last element does not depend on the order in which the answers
  // came.
  std::sort(read.roots.begin(), read.roots.end(), [](const RootCopy& a, const RootCopy& b) {
    return std::tie(a.version, a.node) < std::tie(b.version, b.node);
  });
  co_return read;
}

p2p::Task<PageRead> read_account_pages(std::shared_ptr<PchatService> service, std::vector<std::string> nodes,
                                       core::AccountStateKey state_key, std::vector<std::uint32_t> indexes,
                                       std::shared_ptr<std::uint64_t> refused) {
  struct Running {
    std::uint32_t index;
    p2p::Task<ObjectAnswers> task;
  };
  std::deque<std::uint32_t> waiting(indexes.begin(), indexes.end());
  // Each task sits behind a pointer, so erasing a finished entry does not move the others, which
  // have already been polled.
  std::vector<std::unique_ptr<Running>> running;
  PageRead read;
  // At most four reads at once: each finished one is taken in completion order and the next
  // index starts in its place.
  auto reads = p2p::make_future<bool>([&](p2p::Context& cx) -> p2p::Poll<bool> {
    // After a task finishes the loop goes round again, because returning pending at that point
    // would leave the next index unstarted. With ten indexes four start at once, and the fifth
    // starts when the first of them ends.
    for (;;) {
      while (running.size() < kPageReadsInFlight && !waiting.empty()) {
        const auto index = waiting.front();
        waiting.pop_front();
        running.push_back(std::make_unique<Running>(
            Running{index, get_account_object(service, nodes, page_signing_key(*service, index))}));
      }
      bool finished = false;
      for (auto it = running.begin(); it != running.end();) {
        auto polled = (*it)->task.poll(cx);
        if (polled.is_ready()) {
          // Needs a non-null counter; several calls may share one to add up their refusals.
          take_page_copies(state_key, (*it)->index, polled.take(), read, *refused);
          it = running.erase(it);
          finished = true;
        } else {
          ++it;
        }
      }
      // An empty index list ends here on the first poll, with an empty map.
      if (running.empty() && waiting.empty()) return true;
      if (!finished) return p2p::pending;
    }
  });
  // The future refers to locals of this coroutine, which stay alive because it is awaited to its
  // end here.
  co_await std::move(reads);
  co_return read;
}

}  // namespace corvetail::app::pchat
