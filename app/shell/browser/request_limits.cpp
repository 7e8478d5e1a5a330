#include "app/shell/browser/request_limits.hpp"

#include "app/commands/groups/invitation_file.hpp"
#include "app/shell/http/http_request.hpp"

namespace corvetail::app {

std::size_t ipc_body_limit(std::string_view command) {
  // The file's bytes travel as base64 inside the JSON.
  if (command == "share_file_data") return kHttpBodyMax;
  // An invitation's text, pasted or read from a file the browser picked, may be as large as a file
  // the program reads itself; escaped in a JSON string, an invitation's text takes twice its
  // bytes at most (a quote, a backslash or a line break become two).
  if (command == "parse_invitation_content" || command == "accept_invitation_content") {
    return 2 * static_cast<std::size_t>(kInvitationFileMaxBytes) + kIpcBodyOrdinary;
  }
  return kIpcBodyOrdinary;
}

}  // namespace corvetail::app
