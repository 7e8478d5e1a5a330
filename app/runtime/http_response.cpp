/*
 * Builds a response in steps: a factory sets the body and its type, `with` appends further
 * headers, and `serialize` turns the whole into the bytes to send. Headers go out in the order
 * they were added, followed by the ones `serialize` adds itself.
 */
#include "app/runtime/http_response.hpp"

#include <fmt/format.h>

namespace corvetail::app {

// A code missing here is still sent with its number, with "Unknown" as the reason; add a case when
// a new status comes into use.
std::string_view status_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
  }
}

HttpResponse HttpResponse::text(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response.with("Content-Type", "text/plain; charset=utf-8");
}

HttpResponse HttpResponse::json(std::string body) {
  HttpResponse response;
  response.body = std::move(body);
  return response.with("Content-Type", "application/json");
}

// Appends without looking for an earlier header of the same name, so a second call with that name
// sends both.
HttpResponse& HttpResponse::with(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string HttpResponse::serialize(bool keep_alive, bool head_only) const {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, status_reason(status));
  for (const auto& [name, value] : headers) out += fmt::format("{}: {}\r\n", name, value);
  // Counts the body's bytes even when `head_only` leaves it out, so a HEAD answer announces the
  // length GET would have: "hola" gives 4 either way. Callers should not add this header, or the
  // three below, themselves.
  out += fmt::format("Content-Length: {}\r\n", body.size());
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (!head_only) out += body;
  return out;
}

}  // namespace corvetail::app
