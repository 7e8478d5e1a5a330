#pragma once
// Small verdicts of the event handling that turn stored or received values into texts or
// answers; they hold no state.
#include <cstdint>
#include <optional>
#include <string_view>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

/// The log text of an admission refusal, 0 to 15; "motivo desconocido" past the table.
std::string_view refusal_reason_text(std::uint8_t reason);

/// Who may withdraw a message.
enum class SenderMatch : std::uint8_t {
  Mismatch = 0,     // the stored sender differs from the signal's or the envelope's sender
  Matches = 1,      // the stored sender equals both, byte for byte
  NeverStored = 2,  // this node holds no such message
};

SenderMatch sender_matches(const std::optional<Bytes>& stored_sender, ByteView signal_sender, ByteView envelope_sender);

}  // namespace corvetail::app::swarm_task
