/*
 * Decrypts a received row with the group key, fills in its readable fields, and words and logs the
 * reasons for turning a row away. open_sealed_message returns a filled copy with the author status
 * it worked out, and whether that status suffices is left to the caller. Both logging functions
 * take their wording from rejection_text and hand the reason back, so a caller can log and return
 * in one expression.
 */
#include "core/crypto/open_received.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "core/crypto/group_row_seal.hpp"
#include "p2p/identity/peer_id_format.hpp"
#include "p2p/util/short_id.hpp"

namespace corvetail::core {

std::optional<OpenedMessage> open_sealed_message(const ChatMessage& row, const GroupKeyBytes& key) {
  if (row.enc_body.empty()) return OpenedMessage{row, SealStatus::unsigned_()};
  auto body = open_with_group_key(key, row.enc_body);
  if (!body) return std::nullopt;
  auto fields = decode_encrypted_body(*body);
  if (!fields) return std::nullopt;
  // The check reads the row as received and the decrypted bytes, not the copy filled in below. Its
  // status does not stop the opening: the message is returned with it whatever it says.
  const SealStatus status = check_author_block(row, *body);
  OpenedMessage out{row, status};
  ChatMessage& m = out.message;
  m.text = std::move(fields->text);
  m.sender_name = std::move(fields->sender_name);
  m.thumb_data = std::move(fields->thumb_data);
  m.hls_manifest = std::move(fields->hls_manifest);
  m.media_filename = std::move(fields->media_filename);
  m.media_key = std::move(fields->media_key);
  m.hls_init_key = std::move(fields->hls_init_key);
  m.hls_segment_keys = std::move(fields->hls_segment_keys);
  m.thumb_key = std::move(fields->thumb_key);
  OpenedSenders senders = senders_after_open(row, *body, status);
  m.sender_peer_id = std::move(senders.sender_peer_id);
  m.wire_sender = std::move(senders.wire_sender);
  // Compares the received seal, not the copy's; on a mismatch the message still comes back, but
  // without a seal.
  if (!seal_matches_writer(row.seal, *body, status)) m.seal.clear();
  return out;
}

std::optional<std::int64_t> current_time_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // duration_cast rounds toward zero: a clock 1.5 s before 1970 gives -1 and no value, while one
  // 0.5 s before gives 0 and passes.
  if (seconds < 0) return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

std::string_view rejection_text(RowRejection reason) {
  switch (reason) {
    case RowRejection::NoChat: return "el chat no existe aquí o no tiene clave";
    case RowRejection::ChatBlocked: return "chat bloqueado";
    case RowRejection::NoSender: return "sin remitente";
    case RowRejection::NeitherOfTheTwo: return "remitente que no es ninguno de los dos";
    case RowRejection::NotAPseudonym: return "remitente no válido como seudónimo";
    case RowRejection::NoEnvelope: return "sin cuerpo cifrado";
    case RowRejection::Unreadable: return "cuerpo ilegible o que no abre";
    case RowRejection::OtherKeyVersion: return "versión de clave distinta de la del chat";
    case RowRejection::NotSendersSignature: return "firma que no es del remitente";
    case RowRejection::NoAuthorSignature: return "sin la firma de su autor";
    case RowRejection::UnknownSuite: return "firma de autor de una suite desconocida";
    case RowRejection::IdTaken: return "id ya usado por otro remitente";
    case RowRejection::OwnEcho: return "eco de un mensaje propio que ya está guardado";
    case RowRejection::StoreFailure: return "fallo del almacén";
    case RowRejection::OuterSeal: return "sello de fuera que no cuadra con su cabecera o su sobre";
  }
  // Reached by a value outside the enumerators, such as 14, which the numbering skips. With no
  // default case, compilers can warn about a reason that has no text.
  return "";
}

RowRejection reject_author_row(const ChatMessage& row, const SealStatus& status, RowRejection reason) {
  spdlog::debug("[AUTOR] fila {} de {}: no entra ({}; {})", message_chars(row.id), first_chars(row.group_id),
                rejection_text(reason), status.log_form());
  return reason;
}

RowRejection log_row_without_envelope(const ChatMessage& row, RowRejection reason) {
  spdlog::debug("[KEY-GUARD] fila {} de {} sin sobre de la red: no entra ({})", message_chars(row.id),
                first_chars(row.group_id), rejection_text(reason));
  return reason;
}

}  // namespace corvetail::core
