#include "app/nostr/album_pointer.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "app/nostr/client/event_json.hpp"
#include "app/nostr/client/nip19.hpp"
#include "app/program/log_text.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app::nostr {
namespace {

std::optional<std::int64_t> whole_number(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return found->get<std::int64_t>();
}

}  // namespace

std::string album_pointer_content(const AlbumPointer& pointer) {
  // nlohmann's objects keep their keys sorted, which is the order the format asks for.
  nlohmann::json content{{"cid", pointer.cid}, {"ts", pointer.ts}, {"v", pointer.v}};
  if (pointer.closed) content["closed"] = true;
  return compact_json(content);
}

std::optional<AlbumPointer> read_album_pointer(std::string_view text) {
  const auto content = nlohmann::json::parse(text, nullptr, false);
  if (content.is_discarded() || !content.is_object()) return std::nullopt;
  const auto v = whole_number(content, "v");
  const auto ts = whole_number(content, "ts");
  if (!v || !ts) return std::nullopt;
  AlbumPointer pointer;
  pointer.v = *v;
  pointer.ts = *ts;
  const auto closed = content.find("closed");
  pointer.closed = closed != content.end() && closed->is_boolean() && closed->get<bool>();
  const auto cid = content.find("cid");
  if (cid != content.end() && cid->is_string()) {
    pointer.cid = cid->get<std::string>();
  } else if (!pointer.closed) {
    return std::nullopt;
  }
  return pointer;
}

std::optional<AlbumPointer> newest_album_pointer(const std::vector<NostrEvent>& events, std::string_view author_hex,
                                                 std::string_view album_id) {
  std::optional<AlbumPointer> newest;
  std::int64_t newest_time = 0;
  for (const auto& event : events) {
    if (event.kind != kAlbumPointerKind || event.pubkey != author_hex) continue;
    if (first_tag_value(event, "d") != album_id) continue;
    auto pointer = read_album_pointer(event.content);
    if (!pointer || (newest && event.created_at < newest_time)) continue;
    newest = std::move(pointer);
    newest_time = event.created_at;
  }
  return newest;
}

p2p::Task<Result<std::int64_t>> publish_album_pointer(NostrClientPtr client, std::string album_id,
                                                      AlbumPointer pointer) {
  auto sending = client->sign_and_send(UnsignedEvent{kAlbumPointerKind, {{"d", album_id}}, album_pointer_content(pointer)});
  auto sent = co_await std::move(sending);
  if (!sent) {
    spdlog::error("[NOSTR] Failed to publish album pointer: {}", sent.error().message);
    co_return tl::unexpected(sent.error());
  }
  spdlog::info("[NOSTR] Album pointer d={} v{}{} -> manifest {} (event {})", swarm_task::truncate_utf8(album_id, 8),
               pointer.v, pointer.closed ? " CLOSED" : "", swarm_task::truncate_utf8(pointer.cid, 16), sent->event_id);
  co_return pointer.ts;
}

p2p::Task<std::optional<AlbumPointer>> fetch_album_pointer(NostrClientPtr client, std::string author,
                                                           std::string album_id) {
  const auto key = parse_public_key_text(author);
  if (!key) {
    spdlog::warn("[NOSTR] fetch_album_pointer: pubkey inválida");
    co_return std::nullopt;
  }
  const auto author_hex = hex_encode(*key);
  NostrFilter filter;
  filter.authors = {author_hex};
  filter.kinds = {kAlbumPointerKind};
  filter.tags["d"] = {album_id};
  auto fetching = client->fetch_events(std::move(filter), std::chrono::seconds(4));
  auto events = co_await std::move(fetching);
  if (!events) co_return std::nullopt;
  auto pointer = newest_album_pointer(*events, author_hex, album_id);
  if (pointer) spdlog::info("[NOSTR] Album pointer d={} resuelto", swarm_task::truncate_utf8(album_id, 8));
  co_return pointer;
}

}  // namespace corvetail::app::nostr
