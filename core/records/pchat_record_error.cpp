/*
 * Maps a RecordError to its fixed Spanish sentence; the views point at string literals, so they
 * stay valid for the whole run.
 */
#include "core/records/pchat_record_error.hpp"

namespace corvetail::core {

std::string_view record_error_text(RecordError error) {
  switch (error) {
    case RecordError::BadFormat: return "formato mal formado";
    case RecordError::BadSignature: return "firma ausente o inválida";
    case RecordError::Decrypt: return "no se pudo descifrar (manipulado o clave equivocada)";
    case RecordError::TooLarge: return "excede el tamaño máximo";
    case RecordError::UnsupportedVersion: return "versión o suite no soportada";
    case RecordError::WeakKem: return "clave de encapsulación débil";
    case RecordError::Expired: return "caducado";
    case RecordError::BadIdentity: return "identidad no válida para esta operación";
  }
  // Reached only by a value outside the enumerators, such as 8 cast to RecordError; it reads as
  // BadFormat.
  return "formato mal formado";
}

}  // namespace corvetail::core
