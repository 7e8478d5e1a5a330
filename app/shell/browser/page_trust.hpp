#pragma once
// Who may call the program over its loopback port, and who took this start: the one rule, here.
//
// A person opens her page through the forwarding file the program writes where only she can read
// it (page_file.hpp); it carries the start's launch key to her browser, and no key stands on any
// command line. Her page then holds a credential of its own: 32 random bytes her browser makes,
// hands the program with its first claim, and keeps where only the page's origin can use them and
// no page can read them. The key opens one thing, a claim, and only until the start is taken; the
// credential that took the start opens everything else for that start (page_proofs.hpp: its token
// on calls, uploads and the event stream), and nothing else does:
//   - a claim with the key takes the start for the credential it hands over when no page has
//     taken it yet, or again when that same credential took it (a reload before the answer came);
//   - a claim with a credential takes the start when that credential took it, or, untaken, when
//     it is the one this port's page followed from the last start (followed_pages.hpp): the
//     person's reloads, her other tabs, and her open page meeting the program's next start;
//   - any claim from another page once the start is taken is refused (409), and contests the
//     start: nobody can tell which of the two pages is the person's, so this start follows
//     neither to the next one (the kept credential is forgotten). The page that took it keeps
//     this start alone and is told (`on_unfollowed`); the refused one says so, and what to do.
// A start taken unchallenged follows its page to the next start on this port. A start with no
// record to keep (a stand-in port, the kept one being held by someone else) follows nobody.
// What outlives the start (the recovery phrase, the port's page secret, what lets a page meet the
// next start) is therefore answered only to the credential that took it.
//
// Thread-safe: one mutex, held for the decision and the record's write only.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/http_response.hpp"
#include "app/shell/browser/followed_pages.hpp"
#include "app/shell/browser/page_proofs.hpp"

namespace corvetail::app {

struct PageTrustStart {
  SecretBytes launch_key;
  std::uint16_t port = 0;
  std::string start;  // program_start_id()
  /// The account's page secret; none: a claim answers no secret to seal under.
  std::optional<SecretBytes> account_secret;
  /// Where the followed credentials are kept; none: this start follows nobody.
  std::optional<FollowedPages> followed;
};

class PageTrust {
 public:
  explicit PageTrust(PageTrustStart start);

  /// GET /hello's JSON for `nonce` (well formed): {"start", "key": the key's hello proof, "pages":
  /// [the page hello proof of each credential a claim may show: the one followed here, and the one
  /// that took the start when it is another]}.
  std::string hello_answer(std::string_view nonce) const;

  /// POST /claim's answer to `body`, {"nonce", "key": key claim, "credential": hex} or {"nonce",
  /// "page": page claim}: 200 {"secret"?, "follows", "proof"}, 400 malformed, 403 a proof that does
  /// not hold, 409 the start taken by another page.
  HttpResponse claim(std::string_view body);

  /// Whether `token` is the calls token of the credential that took this start.
  bool allows(std::string_view token) const;

  /// The first heartbeat of a stream the taker opened with `nonce`: {"start", "proof"}.
  std::string stream_heartbeat(std::string_view nonce) const;

  /// `told()` hears it, once, when a contested claim makes this start follow nobody; called
  /// without the lock held.
  void on_unfollowed(std::function<void()> told);

 private:
  bool follows_locked() const;

  const SecretBytes launch_key_;
  const PageProofs proofs_;
  const std::optional<SecretBytes> port_secret_;
  mutable std::mutex mutex_;
  std::optional<FollowedPages> followed_;
  std::optional<SecretBytes> followed_at_start_;
  std::optional<SecretBytes> holder_;
  std::string holder_token_;
  bool contested_ = false;
  bool kept_ = true;  // the record of a claim with the key was written
  std::function<void()> unfollowed_;
  const std::uint16_t port_;
};

}  // namespace corvetail::app
