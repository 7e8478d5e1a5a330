/*
 * Runs one blocking libcurl transfer per call on a fresh easy handle, so no option or connection
 * carries over to the next. The callbacks fill an `Exchange` on the caller's stack, which becomes
 * the answer on success and is dropped on failure. Curl's result code and the over-cap flag
 * together choose the kind of error. The awaitable entry moves that same call to the pool.
 */
#include "app/pchat/transport/http_node_call.hpp"

#include <curl/curl.h>

#include <memory>

#include "app/runtime/blocking_pool.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::app::pchat {
namespace {

using namespace std::chrono_literals;

struct Exchange {
  NodeHeaders headers;
  Bytes body;
  bool over_cap = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* exchange = static_cast<Exchange*>(target);
  const std::size_t bytes = size * count;
  // Checked before the append, so the buffer never grows past the cap: a body of exactly the cap
  // passes, one byte more ends the transfer.
  if (exchange->body.size() + bytes > kNodeAnswerMaxBytes) {
    exchange->over_cap = true;
    return 0;  // ends the transfer
  }
  exchange->body.insert(exchange->body.end(), data, data + bytes);
  return bytes;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

/// One header line; a status line (of an interim answer, then of the final one) starts over.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto* exchange = static_cast<Exchange*>(target);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange->headers.clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && is_utf8(line)) {
    // Lines without a colon, such as the blank one closing the headers, and lines that are not
    // UTF-8 are left out.
    exchange->headers.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
  }
  // A skipped line is still reported as taken, since any other count would make curl abort the
  // transfer.
  return size * count;
}

void init_curl_once() {
  // The static initialiser runs once, and threads arriving meanwhile wait for it, so no transfer
  // begins before the global set-up has finished.
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
}

// A base ending in "/" joined with "/health" would otherwise give a double slash in the path.
std::string base_without_slashes(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

/// The request's own headers, and the removal of those curl would add by itself.
HeaderList header_list(const NodeRequest& request) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  // A name with nothing after its colon tells curl to leave out its own header. Without the
  // "Expect:" entry, curl could hold back a larger body while waiting for an interim 100 answer.
  for (const char* added : {"Accept:", "Content-Type:", "Expect:"}) list = curl_slist_append(list, added);
  return HeaderList(list, curl_slist_free_all);
}

}  // namespace

p2p::Duration http_node_timeout(const NodeRequest& request) {
  if (request.timeout) return *request.timeout;
  const bool index_read = request.method == NodeMethod::Get && request.path.starts_with("/index/");
  return index_read ? 30s : 10s;
}

NodeCallResult http_node_call_blocking(const std::string& base_url, const NodeRequest& request) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return tl::unexpected(NodeCallError{NodeCallError::Failed{"el cliente HTTP no está disponible"}});
  CURL* curl = handle.get();
  const std::string url = base_without_slashes(base_url) + request.path;
  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(http_node_timeout(request));
  Exchange exchange;
  auto headers = header_list(request);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for time-outs, which do not suit a process where transfers run
  // on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // This stops only answers that declare their length; one sent without it is caught by
  // `take_body` while it arrives.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kNodeAnswerMaxBytes));
  // Curl copies this string, so the temporary may go at once.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, std::string(node_method_text(request.method)).c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  if (!request.body.empty()) {
    // Curl keeps only the pointer to the body, so `request` must stay unchanged until the transfer
    // ends. The same holds for the header list.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  const CURLcode code = curl_easy_perform(curl);
  // The over-cap flag has to be looked at before the general failure: a refusal in `take_body`
  // reaches this point as curl's write error and would otherwise be reported as `Failed`.
  if (code == CURLE_FILESIZE_EXCEEDED || exchange.over_cap) return tl::unexpected(NodeCallError{NodeCallError::BadAnswer{}});
  if (code == CURLE_OPERATION_TIMEDOUT) return tl::unexpected(NodeCallError{NodeCallError::Timeout{}});
  if (code != CURLE_OK) return tl::unexpected(NodeCallError{NodeCallError::Failed{curl_easy_strerror(code)}});
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return NodeResponse{static_cast<std::uint16_t>(status), std::move(exchange.headers), std::move(exchange.body)};
}

p2p::BoxFuture<NodeCallResult> http_node_call(std::string base_url, NodeRequest request) {
  // Address and request are moved into the job, so it does not depend on anything of the caller's
  // while it runs on another thread.
  return on_blocking_pool<NodeCallResult>(
      [base_url = std::move(base_url), request = std::move(request)] { return http_node_call_blocking(base_url, request); },
      tl::unexpected(NodeCallError{NodeCallError::Failed{"la petición HTTP se perdió"}}));
}

}  // namespace corvetail::app::pchat
