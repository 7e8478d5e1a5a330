// Sealed group rows from the network: the row decoder, the outer seal check, and the body
// scanners and author check on the bytes a row's body opens to. Nothing may crash, and a body
// that splits must give back a prefix that is a prefix of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/body_encryption.hpp"
#include "core/crypto/group_row_seal.hpp"
#include "core/crypto/open_received.hpp"
#include "core/records/chat_message.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::core;

void scan_body(const ChatMessage& row, ByteView body) {
  auto trailer = split_body_trailer(body);
  if (trailer && trailer->prefix.data() != body.data()) std::abort();
  (void)find_body_field(body, kWriterField);
  const SealStatus status = check_author_block(row, body);
  (void)status.log_form();
  (void)seal_matches_writer(row.seal, body, status);
  (void)senders_after_open(row, body, status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  GroupKeyBytes key{};
  key.fill(0x5A);

  auto row = decode_chat_message(input);
  if (row) {
    (void)verify_message_seal(*row);
    (void)writer_id_of_seal(row->seal);
    (void)group_row_header_digest(*row);
    (void)open_sealed_message(*row, key);
    scan_body(*row, row->enc_body);
  }
  // The same bytes as an opened body of an ordinary row.
  ChatMessage plain;
  plain.id = "m";
  plain.group_id = "g";
  plain.sender_peer_id = Bytes(38, 1);
  plain.enc_body = Bytes(28, 0);
  scan_body(plain, input);
  return 0;
}
