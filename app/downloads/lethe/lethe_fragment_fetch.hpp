#pragma once
// Fetches one sealed object for the Lethe ingest: the offering peer first, then every peer the
// network task would ask for media, one after another, the object in 2 MiB chunks. The size a
// peer announces is put to the space check before its first chunk, and the chunks go straight
// to a landing file in the Lethe root, hashed on the way: an object is never whole in memory.
// The landing's disk work (its file made, each chunk written and hashed) runs through `disk`,
// off the network loop that awaits it; each chunk buffer is handed over, never copied.
//
//   auto fetching = fetch_lethe_fragment(source, cid, hint, root, fits, spawn_blocking);
//   auto fetched = co_await std::move(fetching);   // the landing (not yet in place) or why not
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/blocking_pool.hpp"
#include "core/media/media_v2_codec.hpp"
#include "core/node/fragment_writer.hpp"
#include "p2p/core/future.hpp"
#include "p2p/identity/peer_id.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::app::downloads {

inline constexpr std::uint32_t kLetheFragmentChunk = 2u << 20;
inline constexpr std::uint64_t kLetheFragmentMax = 50ull << 30;

/// What the fetch asks of the network.
struct FragmentSource {
  /// The peers media may be asked of now (connected, none excluded); empty when none answer.
  std::function<p2p::BoxFuture<std::vector<p2p::PeerId>>()> peers;
  /// The peer's size and MIME type of the object.
  std::function<p2p::BoxFuture<Result<core::MediaV2Meta>>(std::string cid, p2p::PeerId peer)> meta;
  std::function<p2p::BoxFuture<Result<Bytes>>(std::string cid, p2p::PeerId peer, std::uint64_t offset,
                                              std::uint32_t length)>
      range;
};

/// The space check's answer for an announced size.
enum class SizeVerdict { Fits, NoRoom, Refused };
using SizeCheck = std::function<SizeVerdict(std::uint64_t size)>;

struct FetchedFragment {
  /// Shared with the disk job working on it, if any; the last owner's end removes its file
  /// unless it landed.
  std::shared_ptr<core::FragmentLanding> landing;
  std::string mime;
};

struct FragmentFetchFailure {
  std::string text;
  /// Set when the space check refused the announced size (the fetch stops there).
  std::optional<SizeVerdict> refused;
  std::uint64_t size = 0;
};

using FragmentFetchResult = tl::expected<FetchedFragment, FragmentFetchFailure>;

p2p::BoxFuture<FragmentFetchResult> fetch_lethe_fragment(FragmentSource source, std::string cid,
                                                   std::optional<p2p::PeerId> hint, std::filesystem::path root,
                                                   SizeCheck fits, BlockingSpawn disk);

}  // namespace corvetail::app::downloads
