/*
 * Splits the signature checks of a page's rows into chunks that the calling thread and spawned
 * helpers take from a shared counter. Each chunk fills its own verdict table, and once all are
 * done the caller merges them into one. An empty result means that nothing was checked ahead.
 */
#include "core/history/page_signature_checks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/messaging/group_admission.hpp"

namespace corvetail::core {
namespace {

// Held by shared_ptr and owning copies of the rows, since a helper may start after the caller has
// returned; it then finds no chunk left and touches no row.
struct SharedChecks {
  std::vector<ChatMessage> rows;
  InsertOrigin origin;
  std::optional<GroupKeyBytes> key;
  std::size_t chunk_rows = 0;
  std::vector<SignatureVerdicts> verdicts;  // one table per chunk, each written by one thread
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t done = 0;
};

// Takes pieces until none is left. A piece that fails half way keeps what it recorded: the
// admission makes the checks it lacks itself.
void take_chunks(SharedChecks& shared) {
  const std::size_t chunks = shared.verdicts.size();
  for (;;) {
    const std::size_t chunk = shared.next.fetch_add(1);
    if (chunk >= chunks) return;
    try {
      SignatureRecording recording(shared.verdicts[chunk]);
      const std::size_t end = std::min(shared.rows.size(), (chunk + 1) * shared.chunk_rows);
      for (std::size_t i = chunk * shared.chunk_rows; i < end; ++i) {
        check_group_row_signatures(shared.rows[i], shared.origin, shared.key);
      }
    } catch (...) {
    }
    // Reached after a throw too, or the caller would wait forever. The lock also makes the
    // finished table visible to the caller.
    std::lock_guard lock(shared.mutex);
    if (++shared.done == chunks) shared.all_done.notify_all();
  }
}

}  // namespace

SignatureVerdicts check_page_signatures(const std::vector<ChatMessage>& rows, std::string_view group_id,
                                        InsertOrigin origin, const std::optional<GroupKeyBytes>& key,
                                        const PageCheckSpread& spread) {
  SignatureVerdicts merged;
  if (!spread.spawn || spread.chunks < 2) return merged;
  auto shared = std::make_shared<SharedChecks>();
  for (const auto& row : rows) {
    // An encrypted body can't be checked without the key, so such a row counts only if it has a
    // seal.
    const bool checked = !row.seal.empty() || (key && !row.enc_body.empty());
    if (row.group_id == group_id && checked) shared->rows.push_back(row);
  }
  const std::size_t chunks = std::min(spread.chunks, shared->rows.size() / kRowsPerCheckChunk);
  if (chunks < 2) return merged;
  shared->origin = origin;
  shared->key = key;
  // Rounded up so no row is left over: 101 rows in 4 chunks give 26 a chunk, the last holding 23.
  shared->chunk_rows = (shared->rows.size() + chunks - 1) / chunks;
  shared->verdicts.resize((shared->rows.size() + shared->chunk_rows - 1) / shared->chunk_rows);
  for (std::size_t helper = 1; helper < shared->verdicts.size(); ++helper) {
    spread.spawn([shared] { take_chunks(*shared); });
  }
  // The caller works too, so the page gets done even if no helper ever runs.
  take_chunks(*shared);
  {
    std::unique_lock lock(shared->mutex);
    shared->all_done.wait(lock, [&] { return shared->done == shared->verdicts.size(); });
  }
  for (auto& table : shared->verdicts) merged.merge(std::move(table));
  return merged;
}

}  // namespace corvetail::core
