/*
 * Tries the candidates in turn, each into a landing of its own, until one delivers the whole
 * object or the space check refuses its size. Within one try the steps are strictly sequential:
 * size, check, landing, then one chunk fetched and appended before the next is asked for, so at
 * most one chunk is held at a time. Disk jobs own what they use, while the coroutines borrow from
 * the frame that awaits them.
 */
#include "app/downloads/lethe/lethe_fragment_fetch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "p2p/core/task.hpp"

namespace corvetail::app::downloads {
namespace {

// The hinted peer is tried even if the list lacks it, and no peer is tried twice: hint B with
// peers A, B, C gives B, A, C.
std::vector<p2p::PeerId> with_hint_first(const std::optional<p2p::PeerId>& hint, std::vector<p2p::PeerId> peers) {
  std::vector<p2p::PeerId> candidates;
  if (hint) candidates.push_back(*hint);
  for (auto& peer : peers) {
    if (std::find(candidates.begin(), candidates.end(), peer) == candidates.end()) candidates.push_back(std::move(peer));
  }
  return candidates;
}

// Leaves `refused` unset, which tells fetch_fragment to go on to the next candidate.
tl::unexpected<FragmentFetchFailure> fetch_failure(std::string text) {
  return tl::unexpected(FragmentFetchFailure{std::move(text), std::nullopt, 0});
}

constexpr const char* kDiskWorkLost = "disk work lost before it ended";

using Landing = std::shared_ptr<core::FragmentLanding>;

p2p::BoxFuture<Result<Landing>> open_landing(const BlockingSpawn& disk, std::filesystem::path root, std::string cid) {
  return on_blocking_pool<Result<Landing>>(
      disk,
      [root = std::move(root), cid = std::move(cid)]() -> Result<Landing> {
        auto opened = core::FragmentLanding::open(root, cid);
        if (!opened) return tl::unexpected(opened.error());
        // Ownership becomes shared here because each append job holds its own share.
        return Landing(std::move(*opened));
      },
      fail(kDiskWorkLost));
}

/// The chunk goes to the job as it came from the network; the job owns it and a share of the
/// landing, so a fetch dropped meanwhile takes nothing from under it. Both are let go before the
/// answer is told: the buffer is free and the landing the fetch's alone again by then.
p2p::BoxFuture<Result<void>> append_chunk(const BlockingSpawn& disk, Landing landing, Bytes chunk) {
  return on_blocking_pool<Result<void>>(
      disk,
      [landing = std::move(landing), chunk = std::move(chunk)]() mutable {
        // Moved into locals, both end when this body returns; left in the captures they would live
        // as long as the closure.
        const auto held = std::move(landing);
        const auto bytes = std::move(chunk);
        return held->append(bytes);
      },
      fail(kDiskWorkLost));
}

/// One candidate's whole object into a fresh landing; the failure says why this peer did not do.
p2p::Task<FragmentFetchResult> fetch_from(const FragmentSource& source, const std::string& cid, const p2p::PeerId& peer,
                                       const std::filesystem::path& root, const SizeCheck& fits,
                                       const BlockingSpawn& disk) {
  auto asking = source.meta(cid, peer);
  auto meta = co_await std::move(asking);
  if (!meta) co_return fetch_failure(meta.error().message);
  const std::uint64_t size = meta->size;
  // The size is the peer's word, so a bad one costs only this peer its turn; 0 would otherwise
  // skip the loop and yield an empty landing.
  if (size == 0 || size > kLetheFragmentMax) co_return fetch_failure(fmt::format("unexpected size {}", size));
  // Asked before the landing is opened, so a refused size leaves no file behind.
  if (const auto verdict = fits(size); verdict != SizeVerdict::Fits) {
    co_return tl::unexpected(FragmentFetchFailure{"no cabe bajo la cuota", verdict, size});
  }
  auto opening = open_landing(disk, root, cid);
  auto landing = co_await std::move(opening);
  if (!landing) co_return fetch_failure(landing.error().message);
  // A size of 5 MiB is asked for as 2, 2 and 1 MiB at offsets 0, 2 and 4 MiB. The minimum is taken
  // in 64 bits, so the cast to 32 can't cut it.
  for (std::uint64_t offset = 0; offset < size;) {
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(kLetheFragmentChunk, size - offset));
    auto fetching = source.range(cid, peer, offset, length);
    auto chunk = co_await std::move(fetching);
    if (!chunk) co_return fetch_failure(chunk.error().message);
    // The offset moves on by the length asked for, so a chunk of another length would put the file
    // out of step with it.
    if (chunk->size() != length) {
      co_return fetch_failure(fmt::format("chunk len mismatch {} vs {}", chunk->size(), length));
    }
    // The landing is copied as a share, for the next round needs it again; the chunk is given
    // away.
    auto appending = append_chunk(disk, *landing, std::move(*chunk));
    if (auto appended = co_await std::move(appending); !appended) co_return fetch_failure(appended.error().message);
    offset += length;
  }
  co_return FetchedFragment{std::move(*landing), std::move(meta->mime)};
}

// The parameters are taken by value because fetch_from borrows them, and the peer too, by
// reference: this frame must hold them until its answer comes.
p2p::Task<FragmentFetchResult> fetch_fragment(FragmentSource source, std::string cid, std::optional<p2p::PeerId> hint,
                                        std::filesystem::path root, SizeCheck fits, BlockingSpawn disk) {
  auto listing = source.peers();
  auto candidates = with_hint_first(hint, co_await std::move(listing));
  if (candidates.empty()) co_return fetch_failure("no peers to ask");
  FragmentFetchFailure last;
  for (const auto& peer : candidates) {
    auto fetching = fetch_from(source, cid, peer, root, fits, disk);
    auto fetched = co_await std::move(fetching);
    // A refusal concerns this node's space, so it ends the search as a success does. Other
    // failures are overwritten in turn, and the caller hears only the last peer's.
    if (fetched || fetched.error().refused) co_return fetched;
    last = std::move(fetched.error());
  }
  co_return tl::unexpected(std::move(last));
}

}  // namespace

p2p::BoxFuture<FragmentFetchResult> fetch_lethe_fragment(FragmentSource source, std::string cid,
                                                   std::optional<p2p::PeerId> hint, std::filesystem::path root,
                                                   SizeCheck fits, BlockingSpawn disk) {
  return p2p::boxed(fetch_fragment(std::move(source), std::move(cid), std::move(hint), std::move(root), std::move(fits),
                                   std::move(disk)));
}

}  // namespace corvetail::app::downloads
