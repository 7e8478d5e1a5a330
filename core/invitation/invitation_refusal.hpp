#pragma once
// What the person reads when a file's bytes or a pasted text hold no invitation the reader takes:
// one Spanish sentence for each way it can be wrong, made from the text itself. The reader's own
// descriptions (English, naming the record and the field) are for developers and tests only.
#include <string>
#include <string_view>

namespace corvetail::core {

/// Why read_invitation_json refused `text`, for the page: "No es una invitación válida: " and
/// "el texto está vacío" (nothing but white space), "no contiene ninguna invitación de
/// Corvetail" (plain text, other bytes, or JSON that is no invitation), "está cortada: el texto
/// se acaba antes que la invitación", "el texto está dañado en la línea L, columna C" or "le
/// faltan datos o alguno está mal escrito"; an invitation of another format is told as
/// "Formato no reconocido ({}) — se esperaba {}", whatever else its fields hold.
std::string invitation_refusal(std::string_view text);

}  // namespace corvetail::core
