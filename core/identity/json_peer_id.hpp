#pragma once
// Peer ids inside the program's JSON documents, written as base58 text.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "p2p/identity/peer_id.hpp"
#include "p2p/util/bytes.hpp"
#include "p2p/util/result.hpp"

namespace corvetail::core {

/// Base58 (Bitcoin alphabet) text to a peer id; the error's to_string() is the message
/// ("base-58 decode error: …", "invalid multihash", "unsupported multihash code 'N'").
tl::expected<p2p::PeerId, p2p::PeerId::ParseError> parse_peer_id_text(std::string_view text);

/// A JSON string holding a peer id's base58 text. Any other JSON value fails with the JSON
/// library's own wrong-type text; a bad text fails with exactly the parse error's message.
Result<p2p::PeerId> peer_id_from_json(const nlohmann::json& value);

/// The base58 text of peer id bytes; empty, never an error, when they are no peer id.
std::string peer_id_text_or_empty(ByteView peer);

}  // namespace corvetail::core
