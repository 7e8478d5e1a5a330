#pragma once
// The MIME type a file brought into the vault by path gets from its name: the extension is the
// text after the last "." (the whole name without one), compared in lower case.
#include <string>
#include <string_view>

namespace corvetail::app {

/// "application/octet-stream" for anything the table does not name.
std::string vault_mime_for_name(std::string_view file_name);

}  // namespace corvetail::app
