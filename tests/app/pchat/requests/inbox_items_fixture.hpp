#pragma once
// Inbox items as other people make them, for the tests of what the user's device does with
// them: signed chat requests and accepts sealed to the user's current inbox.
#include <cstdint>
#include <string>

#include "app/pchat/requests/inbox_item_apply.hpp"
#include "core/crypto/inbox_item.hpp"
#include "core/crypto/pchat_signing.hpp"
#include "p2p/util/hex.hpp"
#include "tests/app/pchat/pchat_test_env.hpp"
#include "tests/core/records/pchat_samples.hpp"

namespace corvetail::app::pchat::testing {

namespace samples = core::pchat_samples;

/// 32 hexadecimal digits of one repeated byte: the chat id of Bytes(16, byte).
inline std::string chat_hex(std::uint8_t byte) { return hex_encode(Bytes(16, byte)); }

/// The proof every test request carries; the group check of these tests holds for it alone.
inline const Bytes kTestGroupProof(32, 0x44);
inline const ViaProofCheck kTestProofCheck = [](const core::ChatRequestV1& request, std::span<const std::uint8_t, 32>,
                                                ByteView) { return request.via_proof == kTestGroupProof; };

/// A request of the person of seed `from` through the chat link of token Bytes(16, 0x99).
inline core::ChatRequestV1 link_request(std::uint8_t from, std::uint8_t chat) {
  auto request = samples::request();
  request.requester_peer = samples::peer_of(samples::keypair(from));
  request.requester_pseudo = samples::peer_of(samples::keypair(static_cast<std::uint8_t>(from + 100)));
  request.chat_id = Bytes(16, chat);
  request.via = core::chat_via::chat_link;
  request.via_group_id.clear();
  request.via_proof = Bytes(16, 0x99);
  request.via_group_name.clear();
  return request;
}

inline Bytes sealed_request(PchatService& service, core::ChatRequestV1 request, std::uint8_t from) {
  EXPECT_TRUE(core::sign_chat_request(request, samples::keypair(from)));
  return core::seal_inbox_item(1, core::inbox_item_tag::request, service.current_inbox_keys()->kem.public_key(),
                               core::encode_chat_request_v1(request))
      .value();
}

inline Bytes sealed_accept(PchatService& service, core::ChatAcceptV1 accept, std::uint8_t from) {
  EXPECT_TRUE(core::sign_chat_accept(accept, samples::keypair(from)));
  return core::seal_inbox_item(2, core::inbox_item_tag::accept, service.current_inbox_keys()->kem.public_key(),
                               core::encode_chat_accept_v1(accept))
      .value();
}

}  // namespace corvetail::app::pchat::testing
