#pragma once
// The sentences the storage commands answer when a folder the user chose cannot be made: the
// operating system's refusal said in Spanish, with what to do. The system's own text goes to the
// log only.
#include <string>
#include <system_error>

namespace corvetail::app {

/// Why the system refused, in the user's words ("una parte de la ruta es un archivo, no una carpeta").
std::string folder_error_reason(const std::error_code& error);

/// "No se pudo crear la carpeta «<path>»: <reason>. Elige otra carpeta."
std::string folder_creation_failure(const std::string& path, const std::error_code& error);

/// A folder typed by hand must name where it is from the root; a relative path would land beside
/// wherever the program happened to start.
inline constexpr const char* kFolderNotAbsolute =
    "Escribe la ruta completa de la carpeta, desde la raíz (por ejemplo /home/ana/Fotos).";

}  // namespace corvetail::app
