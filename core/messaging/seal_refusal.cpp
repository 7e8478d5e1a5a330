/*
 * Turns a refusal into the sentence the user reads, putting in the message's noun or passing on
 * the stored detail, depending on its kind.
 */
#include "core/messaging/seal_refusal.hpp"

namespace corvetail::core {

std::string seal_refusal_text(const SealError& error) {
  switch (error.refusal) {
    case SealRefusal::EncryptedElsewhere:
      return "El grupo está cifrado y aún no tienes su clave — " + std::string(error.noun) +
             " no puede salir sin cifrar. La clave llega con una invitación al grupo o desde otro dispositivo tuyo";
    case SealRefusal::StoreFailed:
    case SealRefusal::PrivateChatGate:
      return error.detail;
    case SealRefusal::TooLong:
      return "El mensaje es demasiado largo. No se ha enviado nada.";
    // Leaves the switch for the general sentence below, which also serves any value without a
    // case.
    case SealRefusal::CannotSeal:
      break;
  }
  return "No se pudo cifrar " + std::string(error.noun) + " para este grupo. No se ha enviado nada.";
}

}  // namespace corvetail::core
