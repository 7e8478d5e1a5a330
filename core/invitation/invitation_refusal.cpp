#include "core/invitation/invitation_refusal.hpp"

#include "core/invitation/invitation_records.hpp"
#include "core/invitation/strict_json.hpp"

namespace corvetail::core {
namespace {

constexpr std::string_view kNotValid = "No es una invitación válida: ";

std::string not_valid(std::string_view why) { return std::string(kNotValid) + std::string(why); }

// " en la línea L, columna C", as the reader counts them.
std::string place_of(std::string_view text, std::size_t offset) {
  const auto place = place_in(text, offset);
  return " en la línea " + std::to_string(place.line) + ", columna " + std::to_string(place.column);
}

const StrictJson* member(const StrictJson& object, std::string_view key) {
  for (const auto& entry : object.members) {
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

}  // namespace

std::string invitation_refusal(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return not_valid("el texto está vacío");
  // An invitation is one JSON object: anything that does not open as one (a note, a photo, a
  // list) is some other file, not a damaged invitation.
  if (text[start] != '{') return not_valid("no contiene ninguna invitación de Corvetail");
  std::size_t refused_at = 0;
  auto document = parse_strict_json_with_offset(text, refused_at);
  if (!document) {
    // The reader stops at the very end only when the text ran out first: a copy cut short.
    if (refused_at >= text.size()) return not_valid("está cortada: el texto se acaba antes que la invitación");
    return not_valid("el texto está dañado" + place_of(text, refused_at));
  }
  const StrictJson* format = member(*document, "format");
  if (!format || format->kind != StrictJson::Kind::String) return not_valid("no contiene ninguna invitación de Corvetail");
  if (format->text != kInvitationFormat) {
    return "Formato no reconocido (" + format->text + ") — se esperaba " + std::string(kInvitationFormat);
  }
  return not_valid("le faltan datos o alguno está mal escrito");
}

}  // namespace corvetail::core
