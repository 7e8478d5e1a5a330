/*
 * Performs one curl exchange per call, with a fresh handle and a body buffer that lives on the
 * calling thread's stack. The asynchronous form runs the blocking one as a pool job and carries
 * its result back through a oneshot channel. Failures of either form arrive as a failed `Result`.
 */
#include "app/runtime/http_get.hpp"

#include <curl/curl.h>

#include <memory>

#include "app/runtime/runtime.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {
namespace {

struct Body {
  std::string text;
  std::size_t limit;
};

// curl calls this for each piece of the body as it arrives. Returning any number other than the
// bytes offered aborts the transfer, and the text gathered so far is then discarded with `Body`.
// With the default limit, 65,536 bytes in total pass and one more fails.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
  auto* body = static_cast<Body*>(target);
  const std::size_t bytes = size * count;
  if (body->text.size() + bytes > body->limit) return 0;  // makes the transfer fail
  body->text.append(data, bytes);
  return bytes;
}

/// curl's process-wide set-up, once, before the first handle (it is not safe to race).
void init_curl_once() {
  // The initialiser of a local static runs once even when several pool threads arrive together;
  // the others wait for it.
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
}

}  // namespace

Result<HttpAnswer> http_get_blocking(const std::string& url, const HttpGetOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) return fail("http client unavailable");
  CURL* curl = handle.get();
  Body body{{}, options.max_body};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Requests run on pool threads, where curl must not use signals for its time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  if (options.post_body) {
    // curl keeps this pointer without copying the bytes; `options` outlives the transfer, so it
    // stays valid. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.post_body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.post_body->size()));
  }
  if (options.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file->c_str());
  if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) return fail(curl_easy_strerror(code));
  HttpAnswer answer;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  answer.body = std::move(body.text);
  return answer;
}

p2p::BoxFuture<Result<HttpAnswer>> http_get(std::string url, HttpGetOptions options) {
  auto [reply, answer] = p2p::oneshot<Result<HttpAnswer>>();
  // `std::function` needs a copyable callable, so the sender is held through a shared pointer.
  spawn_blocking([reply = std::make_shared<p2p::OneshotSender<Result<HttpAnswer>>>(std::move(reply)),
                  url = std::move(url), options = std::move(options)] {
    reply->send(http_get_blocking(url, options));
  });
  return p2p::map_future(p2p::BoxFuture<std::optional<Result<HttpAnswer>>>(
                             std::make_unique<p2p::OneshotReceiver<Result<HttpAnswer>>>(std::move(answer))),
                         [](std::optional<Result<HttpAnswer>> got) -> Result<HttpAnswer> {
                           if (!got) return fail("http request dropped");
                           return std::move(*got);
                         });
}

}  // namespace corvetail::app
