#pragma once
// Reading the picked file whole, as the sealing needs it. Blocking.
#include <filesystem>
#include <string>
#include <tl/expected.hpp>

#include "p2p/util/bytes.hpp"

namespace corvetail::app {

/// The file's bytes; "Error leyendo archivo: {}" with the system's text when it cannot be read,
/// "El archivo supera el máximo de 4 GiB" when it is larger (nothing is read then).
tl::expected<Bytes, std::string> read_sent_file(const std::filesystem::path& path);

}  // namespace corvetail::app
