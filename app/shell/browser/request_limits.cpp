#include "app/shell/browser/request_limits.hpp"

#include "app/shell/http/http_request.hpp"

namespace corvetail::app {

std::size_t ipc_body_limit(std::string_view command) {
  // The file's bytes travel as base64 inside the JSON.
  if (command == "share_file_data") return kHttpBodyMax;
  return kIpcBodyOrdinary;
}

}  // namespace corvetail::app
