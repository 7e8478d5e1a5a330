/*
 * Maps each way a history request can fail to its log text, and singles out the one failure worth
 * repeating with the same peer.
 */
#include "core/history/history_request_error.hpp"

namespace corvetail::core {

std::string_view history_request_error_text(HistoryRequestError error) {
  switch (error) {
    case HistoryRequestError::NotQueued: return "la petición de historial no entró en la cola de comandos";
    case HistoryRequestError::SendFailed: return "la petición de historial falló (sin conexión o fallo de salida)";
    case HistoryRequestError::ConnectionClosed: return "se cerró la conexión por la que iba la petición de historial";
    case HistoryRequestError::NoOutcome: return "la petición de historial no tuvo desenlace a tiempo";
    case HistoryRequestError::Unanswered:
      return "el par cerró la petición de historial sin contestar (sus límites o su red medida)";
    // Shares the final return, which also gives a value outside the enum a text.
    case HistoryRequestError::AskerDeadline: break;
  }
  return "la respuesta de historial no llegó en el plazo de quien la pidió";
}

// Only a silent close over a live connection counts; a lost connection or a passed deadline says
// nothing about the peer's limits.
bool refused_for_now(HistoryRequestError error) { return error == HistoryRequestError::Unanswered; }

}  // namespace corvetail::core
