#pragma once
// Live-album pointers: a followed album's author publishes, on the Nostr relays, which
// manifest is current. A pointer is a kind-30078 event (NIP-78, addressable: relays keep the
// newest per author and album) with the one tag ["d", album id] and compact JSON content with
// its keys in byte order: {"cid":…,"closed":true,"ts":…,"v":…} ("closed" only when closed).
// A fetched pointer counts only when its author is the key asked for and its id and signature
// verify (the client checks those), so no relay can close or move a followed album.
//
//   auto publishing = publish_album_pointer(client, album_id, {cid, version, now, false});
//   auto fetching = fetch_album_pointer(client, author_npub_or_hex, album_id);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/nostr/client/nostr_client.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app::nostr {

inline constexpr std::uint32_t kAlbumPointerKind = 30078;

struct AlbumPointer {
  /// The current manifest's content id; may be empty in the pointer of a closed album.
  std::string cid;
  std::int64_t v = 0;
  std::int64_t ts = 0;
  bool closed = false;
  bool operator==(const AlbumPointer&) const = default;
};

/// The event's content: compact, keys sorted, "closed" only when set.
std::string album_pointer_content(const AlbumPointer& pointer);
/// The content of one event, when it is a valid pointer (integers that fit 64 bits, a text
/// cid or closed true).
std::optional<AlbumPointer> read_album_pointer(std::string_view content);
/// Of the events, the newest valid pointer of `author` for the album (the later of equal times).
std::optional<AlbumPointer> newest_album_pointer(const std::vector<NostrEvent>& events, std::string_view author_hex,
                                                 std::string_view album_id);

/// Signs with the client's keys and sends to its relays; gives `pointer.ts`, or the client's
/// error text.
p2p::Task<Result<std::int64_t>> publish_album_pointer(NostrClientPtr client, std::string album_id,
                                                      AlbumPointer pointer);
/// Asks every relay (4 s at most) for the author's pointer of the album; `author` is 64 hex
/// digits, "npub1…" or "nostr:npub1…".
p2p::Task<std::optional<AlbumPointer>> fetch_album_pointer(NostrClientPtr client, std::string author,
                                                           std::string album_id);

}  // namespace corvetail::app::nostr
