// A page of 2,000 private-chat messages as another device of the account receives it (every
// own row re-sealed under the chat key and the own pseudonym), beside the same number of
// group messages served in the form they travel to a member, from one store in the same run.
// Both pages read the same store the same way; the chat's adds the re-seal of every row, whose
// floor is one Ed25519 signature a row (libsodium's, timed alone beside them). The last line
// gives the group page's time as a multiple of the chat page's (aim: >= 0.5).
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/summary.hpp"
#include "core/crypto/group_key_text.hpp"
#include "core/crypto/pchat_subkeys.hpp"
#include "core/history/history_page.hpp"
#include "core/store/group_keys.hpp"
#include "core/store/groups.hpp"
#include "core/store/messages_insert.hpp"
#include "core/store/pchat_direct_chats.hpp"
#include "p2p/util/sodium.hpp"

namespace {

using namespace corvetail;
using namespace corvetail::core;

constexpr int kMessages = 2'000;
constexpr std::string_view kChat = "00112233445566778899aabbccddeeff";
constexpr std::string_view kGroup = "grupo-de-prueba";
constexpr AnswerCaps kSiblingCaps{2000, 4'194'304};

void must(bool done, const char* what) {
  if (done) return;
  std::cerr << "sibling_pages: " << what << " failed\n";
  std::exit(1);
}

std::string text_of(int i) { return std::string(40 + (i * 37) % 960, static_cast<char>('a' + i % 26)); }

struct Fixture {
  std::filesystem::path folder;
  SqliteStorePtr store;
  p2p::Keypair identity = p2p::Keypair::generate_ed25519();
  p2p::PeerId account = p2p::PeerId::from_public_key(identity.public_key());
  p2p::Keypair member = p2p::Keypair::generate_ed25519();

  Fixture() {
    ensure_sodium();
    std::string pattern = (std::filesystem::temp_directory_path() / "corvetail-bench-XXXXXX").string();
    must(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    folder = pattern;
    auto opened = open_store(folder / "db");
    must(opened.has_value(), "open_store");
    store = *opened;
    GroupKeyBytes key{};
    randombytes_buf(key.data(), key.size());
    must(upsert_group_key(*store, kChat, group_key_text(key), 1).has_value(), "chat key");
    DirectChatRow chat;
    chat.chat_id = std::string(kChat);
    chat.peer = member_id().to_bytes();
    chat.my_pseudo = derive_chat_pseudonym_key(pchat_identity_secret(identity), kChat)->peer_id.to_bytes();
    chat.state = 2;
    chat.key_version = 1;
    must(insert_direct_chat(*store, chat).has_value(), "chat row");
    Group group;
    group.id = std::string(kGroup);
    group.name = "Grupo";
    must(upsert_group(*store, group).has_value(), "group row");
    for (int i = 0; i < kMessages; ++i) {
      ChatMessage own;
      own.id = "chat-" + std::to_string(i);
      own.group_id = std::string(kChat);
      own.sender_peer_id = account.to_bytes();
      own.sender_name = "Ana";
      own.timestamp = 1'790'000'000 + i;
      own.text = text_of(i);
      must(insert_message(*store, own).has_value(), "chat message");
      // The group row as it travelled: a sealed body of about the chat row's sealed size.
      ChatMessage post;
      post.id = "group-" + std::to_string(i);
      post.group_id = std::string(kGroup);
      post.sender_peer_id = member_id().to_bytes();
      post.timestamp = own.timestamp;
      post.text = own.text;
      post.enc_body = Bytes(own.text.size() + 110);
      randombytes_buf(post.enc_body.data(), post.enc_body.size());
      must(insert_message(*store, post).has_value(), "group message");
    }
  }
  ~Fixture() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  p2p::PeerId member_id() const { return p2p::PeerId::from_public_key(member.public_key()); }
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

}  // namespace

int main() {
  const Fixture fixture;
  const RequesterAudience sibling{true, fixture.account};
  const p2p::PeerId laptop = p2p::PeerId::random();
  std::uint64_t chat_rows = 0, group_rows = 0;
  const double chat_ms = best_of_three([&] {
    auto page = prepare_history_page(*fixture.store, laptop, sibling, {std::string(kChat), 0}, kSiblingCaps,
                                     &fixture.identity);
    must(page.has_value() && page->shape == "chat", "chat page");
    chat_rows = page->rows;
  });
  const double group_ms = best_of_three([&] {
    auto page = prepare_history_page(*fixture.store, fixture.member_id(), {}, {std::string(kGroup), 0},
                                     kSiblingCaps, nullptr);
    must(page.has_value() && page->shape == "cable", "group page");
    group_rows = page->rows;
  });
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES], secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);
  const double sign_ms = best_of_three([&] {
    unsigned char digest[64] = {}, signature[crypto_sign_BYTES];
    for (int i = 0; i < kMessages; ++i) {
      digest[0] = static_cast<unsigned char>(i);
      crypto_sign_detached(signature, nullptr, digest, sizeof digest, secret_key);
    }
  });
  if (chat_rows != kMessages || group_rows != kMessages) {
    std::cerr << "sibling_pages: pages of " << chat_rows << " and " << group_rows << " rows, not " << kMessages << "\n";
    return 1;
  }
  std::printf("%d messages: re-sealed chat page for a sibling %.1f ms; group page in wire form %.1f ms; "
              "a bare Ed25519 signature a row %.1f ms; ratio %.2f\n",
              kMessages, chat_ms, group_ms, sign_ms, group_ms / chat_ms);
  char figures[96];
  std::snprintf(figures, sizeof figures, "%.0f vs %.0f ms for %d", chat_ms, group_ms, kMessages);
  corvetail::bench::summary_row("sibling_pages", "re-sealed page of 2,000 private-chat messages",
                                "the same page of a group in wire form", group_ms / chat_ms, figures);
  return 0;
}
