/*
 * Turns a refusal number into its log text and decides whether a withdrawal comes from the
 * message's own sender; both answers depend only on the arguments and a constant table.
 */
#include "app/swarm_task/messages/event_verdicts.hpp"

#include <algorithm>
#include <array>

namespace corvetail::app::swarm_task {
namespace {

// The position is the refusal number: 1 gives "chat bloqueado". Reordering entries would mislabel
// refusals, and a new reason needs its text at its own index and a larger array size.
constexpr std::array<std::string_view, 16> kRefusalTexts = {
    "el chat no existe aquí o no tiene clave",
    "chat bloqueado",
    "sin remitente",
    "remitente que no es ninguno de los dos",
    "remitente no válido como seudónimo",
    "sin cuerpo cifrado",
    "cuerpo ilegible o que no abre",
    "versión de clave distinta de la del chat",
    "firma que no es del remitente",
    "sin la firma de su autor",
    "firma de autor de una suite desconocida",
    "id ya usado por otro remitente",
    "eco de un mensaje propio que ya está guardado",
    "fallo del almacén",
    "contenedor de álbum con la marca muy por delante del reloj",
    "sello de fuera que no cuadra con su cabecera o su sobre",
};

bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

}  // namespace

std::string_view refusal_reason_text(std::uint8_t reason) {
  if (reason >= kRefusalTexts.size()) return "motivo desconocido";
  return kRefusalTexts[reason];
}

SenderMatch sender_matches(const std::optional<Bytes>& stored_sender, ByteView signal_sender,
                           ByteView envelope_sender) {
  if (!stored_sender) return SenderMatch::NeverStored;
  // Both must be equal, so a signal naming the stored sender inside an envelope from someone else
  // is a Mismatch.
  const bool both = same_bytes(*stored_sender, signal_sender) && same_bytes(*stored_sender, envelope_sender);
  return both ? SenderMatch::Matches : SenderMatch::Mismatch;
}

}  // namespace corvetail::app::swarm_task
