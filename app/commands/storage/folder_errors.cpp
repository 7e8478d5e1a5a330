/*
 * Turns a system error into a Spanish reason by searching a fixed table, and wraps that reason in
 * the full sentence shown for a folder that cannot be created.
 */
#include "app/commands/storage/folder_errors.hpp"

#include <array>
#include <utility>

namespace corvetail::app {
namespace {

constexpr std::array<std::pair<std::errc, const char*>, 9> kReasons{{
    {std::errc::not_a_directory, "una parte de la ruta es un archivo, no una carpeta"},
    {std::errc::file_exists, "ya hay un archivo con ese nombre"},
    {std::errc::permission_denied, "no hay permiso para crear carpetas ahí"},
    {std::errc::operation_not_permitted, "no hay permiso para crear carpetas ahí"},
    {std::errc::read_only_file_system, "ese disco es de solo lectura"},
    {std::errc::no_space_on_device, "el disco está lleno"},
    {std::errc::filename_too_long, "la ruta es demasiado larga"},
    {std::errc::no_such_file_or_directory, "una parte de la ruta no existe"},
    {std::errc::too_many_symbolic_link_levels, "la ruta da vueltas entre enlaces"},
}};

}  // namespace

std::string folder_error_reason(const std::error_code& error) {
  for (const auto& [condition, reason] : kReasons) {
    // Compares by portable condition, not by raw number and category: a system ENOSPC matches
    // no_space_on_device and gives "el disco está lleno".
    if (error == condition) return reason;
  }
  // Reached by a code outside the table, so the sentence built around it still has a reason.
  return "el sistema no lo permitió";
}

std::string folder_creation_failure(const std::string& path, const std::error_code& error) {
  return "No se pudo crear la carpeta «" + path + "»: " + folder_error_reason(error) + ". Elige otra carpeta.";
}

}  // namespace corvetail::app
