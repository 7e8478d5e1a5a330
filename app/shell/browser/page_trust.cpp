/*
 * Decides which page credential holds this start, and answers the greeting, claims, token checks
 * and heartbeats from that decision. The state moves one way: the holder is empty until the first
 * granted claim and is not replaced afterwards, and a contested start stays contested. Those
 * changes happen in claim() under the mutex, and the other methods read their result under the
 * same mutex.
 */
#include "app/shell/browser/page_trust.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace corvetail::app {
namespace {

constexpr const char* kTaken = "Otra página tomó ya este arranque del programa";

// A missing field and one that is not a string both come back empty, which claim() treats as not
// given.
std::string string_field(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool same(const SecretBytes& a, const SecretBytes& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace

// Members are initialised in the order the class declares them, and two depend on it: the port
// secret is computed with the proofs object, and the credential followed at the start is read from
// the followed record.
PageTrust::PageTrust(PageTrustStart start)
    : launch_key_(start.launch_key),
      proofs_(start.port, std::move(start.start)),
      port_secret_(start.account_secret ? std::optional(proofs_.port_secret(*start.account_secret)) : std::nullopt),
      followed_(std::move(start.followed)),
      followed_at_start_(followed_ ? followed_->credential(start.port) : std::nullopt),
      port_(start.port) {}

std::string PageTrust::hello_answer(std::string_view nonce) const {
  nlohmann::json pages = nlohmann::json::array();
  std::lock_guard lock(mutex_);
  if (followed_at_start_) pages.push_back(proofs_.page_hello(*followed_at_start_, nonce));
  // When the followed credential is the one that took the start, its proof is already in the list
  // and is not added twice.
  if (holder_ && !(followed_at_start_ && same(*holder_, *followed_at_start_))) {
    pages.push_back(proofs_.page_hello(*holder_, nonce));
  }
  return nlohmann::json{{"start", proofs_.start()}, {"key", proofs_.key_hello(launch_key_, nonce)}, {"pages", std::move(pages)}}
      .dump();
}

HttpResponse PageTrust::claim(std::string_view text) {
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // gets the 400 below.
  const auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_object()) return HttpResponse::text(400, "La petición no es JSON válido");
  const auto nonce = string_field(body, "nonce");
  if (!well_formed_nonce(nonce)) return HttpResponse::text(400, "Nonce mal escrito");
  const auto key_proof = string_field(body, "key");
  const auto page_proof = string_field(body, "page");
  std::function<void()> told;
  HttpResponse answer;
  {
    std::lock_guard lock(mutex_);
    // Call this only once the holder and the kept flag are set, since it reads both. The flag sent
    // and the flag under the proof are the same value.
    const auto grant = [&] {
      const auto secret = port_secret_ ? hex_of(*port_secret_) : std::string();
      const bool follows = follows_locked();
      nlohmann::json granted{{"follows", follows}, {"proof", proofs_.claimed(*holder_, nonce, secret, follows)}};
      if (port_secret_) granted["secret"] = secret;
      return HttpResponse::json(granted.dump()).with("Cache-Control", "no-store");
    };
    // Only the first refusal forgets the kept credential and takes the callback. The callback is
    // moved out and run after the lock is released, because one that called back into this object
    // would otherwise block on the mutex.
    const auto refuse = [&] {
      if (!contested_) {
        contested_ = true;
        if (followed_) followed_->keep(port_, std::nullopt);
        told = std::move(unfollowed_);
      }
      return HttpResponse::text(409, kTaken);
    };
    if (!key_proof.empty()) {
      const auto credential = secret_from_hex(string_field(body, "credential"));
      if (!credential) return HttpResponse::text(400, "Credencial mal escrita");
      // The key proof is checked before the holder is looked at, so a claim with a wrong key gets
      // 403 and cannot contest a taken start.
      if (!proof_matches(proofs_.key_claim(launch_key_), key_proof)) return HttpResponse::text(403, "Acceso denegado");
      if (!holder_) {
        holder_ = *credential;
        holder_token_ = proofs_.calls(*holder_);
        // False when there is no record or the write fails. The claim is still granted, but its
        // answer then says that the start does not follow.
        kept_ = followed_ && followed_->keep(port_, holder_);
        answer = grant();
      } else if (same(*holder_, *credential)) {
        answer = grant();
      } else {
        answer = refuse();
      }
    } else if (!page_proof.empty()) {
      const auto shows = [&](const std::optional<SecretBytes>& credential) {
        return credential && proof_matches(proofs_.page_claim(*credential), page_proof);
      };
      if (holder_ && shows(holder_)) {
        answer = grant();
      } else if (shows(followed_at_start_)) {
        // The holder's own proof did not match above, so a holder here is another credential. The
        // followed page's proof is genuine, hence 409 and a contest instead of 403.
        if (holder_) {
          answer = refuse();
        } else {
          holder_ = followed_at_start_;
          holder_token_ = proofs_.calls(*holder_);
          // Kept again, first among the ports: a port in daily use is never the one pushed out.
          kept_ = followed_->keep(port_, holder_);
          answer = grant();
        }
      } else {
        return HttpResponse::text(403, "Acceso denegado");
      }
    } else {
      return HttpResponse::text(400, "Falta la clave o la credencial");
    }
  }
  if (told) told();
  return answer;
}

bool PageTrust::allows(std::string_view token) const {
  std::lock_guard lock(mutex_);
  return holder_ && proof_matches(holder_token_, token);
}

std::string PageTrust::stream_heartbeat(std::string_view nonce) const {
  std::lock_guard lock(mutex_);
  nlohmann::json beat{{"start", proofs_.start()}};
  if (holder_) beat["proof"] = proofs_.stream(*holder_, nonce);
  return beat.dump();
}

void PageTrust::on_unfollowed(std::function<void()> told) {
  std::lock_guard lock(mutex_);
  if (!contested_) unfollowed_ = std::move(told);
}

bool PageTrust::follows_locked() const { return followed_ && kept_ && !contested_; }

}  // namespace corvetail::app
