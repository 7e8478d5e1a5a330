#pragma once
// One HTTP/1.1 response of the loopback interface server, written out whole (the event stream
// writes its own head and then frames).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvetail::app {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static HttpResponse text(int status, std::string body);
  static HttpResponse json(std::string body);

  HttpResponse& with(std::string name, std::string value);
  /// Status line, headers with Content-Length, the blank line and the body (none for HEAD).
  std::string serialize(bool keep_alive, bool head_only = false) const;
};

std::string_view status_reason(int status);

}  // namespace corvetail::app
