// 20,000 rows of a private chat (texts of 40 to 1,000 bytes) sealed as they leave and opened
// as they are admitted, beside libsodium doing the bare work on the same bodies in the same
// run: ChaCha20-Poly1305 (IETF) with an Ed25519 signature to seal, decryption with the
// signature's check to open. Ours adds what a row needs on top: the pseudonym derived from the
// identity per seal, the header digest, the associated data and the signed bytes, and the
// `EncryptedBody` encoding and decoding. The derivation alone is timed too, since it costs
// about what a signature does. The last line gives the reference's time as a multiple of ours
// (aim: >= 0.7).
#include <sodium.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bench/summary.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/crypto/private_message_seal.hpp"
#include "core/messaging/private_send_gate.hpp"
#include "p2p/util/sodium.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::core;

constexpr int kRows = 20'000;
constexpr std::string_view kChat = "00112233445566778899aabbccddeeff";

struct Fixture {
  p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  GroupKeyBytes key{};
  std::vector<ChatMessage> rows;

  Fixture() {
    ensure_sodium();
    randombytes_buf(key.data(), key.size());
    for (int i = 0; i < kRows; ++i) {
      ChatMessage row;
      row.id = "row-" + std::to_string(i);
      row.group_id = std::string(kChat);
      row.sender_name = "Ana";
      row.timestamp = 1'790'000'000 + i;
      row.text = std::string(40 + (i * 37) % 960, static_cast<char>('a' + i % 26));
      rows.push_back(std::move(row));
    }
  }

  ChatWithKey chat() const {
    DirectChatRow chat;
    chat.chat_id = std::string(kChat);
    chat.my_pseudo = derive_chat_pseudonym_key(pchat_identity_secret(identity), kChat)->peer_id.to_bytes();
    return ChatWithKey(chat, key, 1);
  }
};

template <class Work>
double best_of_three(Work&& work) {
  double best = 1e300;
  for (int pass = 0; pass < 3; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

struct Times {
  double seal = 0;
  double open = 0;
  double derive = 0;  // ours only: the part of `seal` that derives the pseudonym
  int opened = 0;
};

Times ours(const Fixture& fixture) {
  const ChatWithKey chat = fixture.chat();
  std::vector<ChatMessage> sealed(kRows);
  Times times;
  times.seal = best_of_three([&] {
    for (int i = 0; i < kRows; ++i) sealed[i] = *seal_private_chat_row(fixture.rows[i], chat, fixture.identity);
  });
  times.derive = best_of_three([&] {
    for (int i = 0; i < kRows; ++i) {
      auto pseudonym = derive_chat_pseudonym_key(pchat_identity_secret(fixture.identity), kChat);
      if (!pseudonym) std::abort();
    }
  });
  times.open = best_of_three([&] {
    times.opened = 0;
    for (const ChatMessage& row : sealed) {
      auto body = open_private_message(chat.key, chat.key_version, row.group_id, row.id,
                                       private_message_header_digest(row), row.sender_peer_id, row.enc_body);
      times.opened += body && decode_encrypted_body(*body) ? 1 : 0;
    }
  });
  return times;
}

Times reference(const Fixture& fixture) {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES], secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);
  std::vector<Bytes> bodies, sealed(kRows);
  for (const ChatMessage& row : fixture.rows) bodies.push_back(build_encrypted_body(row));
  unsigned char nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {};
  Times times;
  times.seal = best_of_three([&] {
    for (int i = 0; i < kRows; ++i) {
      const Bytes& body = bodies[i];
      Bytes plain(64 + body.size());
      crypto_sign_detached(plain.data(), nullptr, body.data(), body.size(), secret_key);
      std::copy(body.begin(), body.end(), plain.begin() + 64);
      sealed[i].resize(plain.size() + 16);
      unsigned long long written = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(sealed[i].data(), &written, plain.data(), plain.size(), nullptr, 0,
                                                nullptr, nonce, fixture.key.data());
    }
  });
  times.open = best_of_three([&] {
    times.opened = 0;
    for (const Bytes& ciphertext : sealed) {
      Bytes plain(ciphertext.size() - 16);
      unsigned long long opened = 0;
      if (crypto_aead_chacha20poly1305_ietf_decrypt(plain.data(), &opened, nullptr, ciphertext.data(),
                                                    ciphertext.size(), nullptr, 0, nonce, fixture.key.data()) != 0) {
        continue;
      }
      const bool signed_ok =
          crypto_sign_verify_detached(plain.data(), plain.data() + 64, plain.size() - 64, public_key) == 0;
      times.opened += signed_ok ? 1 : 0;
    }
  });
  return times;
}

}  // namespace

int main() {
  const Fixture fixture;
  const Times mine = ours(fixture);
  const Times theirs = reference(fixture);
  if (mine.opened != kRows || theirs.opened != kRows) {
    std::cerr << "private_rows: not every row opened (ours " << mine.opened << ", reference " << theirs.opened
              << ")\n";
    return 1;
  }
  const double our_ms = mine.seal + mine.open;
  const double reference_ms = theirs.seal + theirs.open;
  std::printf("%d rows: ours seal %.1f ms (%.1f ms of it deriving the pseudonym) + open %.1f ms; libsodium seal "
              "%.1f ms + open %.1f ms; ratio %.2f (%.2f without the derivation)\n",
              kRows, mine.seal, mine.derive, mine.open, theirs.seal, theirs.open, reference_ms / our_ms,
              reference_ms / (our_ms - mine.derive));
  char figures[96];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f ms for %d", our_ms, reference_ms, kRows);
  corvetail::bench::summary_row("private_rows", "seal and open 20,000 private rows",
                                "libsodium ChaCha20-Poly1305 with Ed25519", reference_ms / our_ms, figures);
  return 0;
}
