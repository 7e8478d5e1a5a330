#pragma once
// Where the user's own texts go while a private chat of theirs gives way to the person's
// crossing one (requests/waiting_chat_withdrawal.hpp). The chat that gives way moves its own
// messages into the chat that stays in one transaction and hands them to the send; a text sent
// into it at that moment must be neither left behind in a chat that is gone nor sent twice. So a
// chat gives way only while it holds the places, and a text into a private chat holds them from
// before it picks its chat until its row is stored and handed over: it comes wholly before the
// move, and moves with the others, or wholly after, and goes into the chat that took the place.
// The places remember that chat for as long as the process runs, for a page that still shows the
// chat that went: it follows within seconds, and a reloaded page never names a chat that is gone.
//
//   auto holding = places.hold();
//   auto held = co_await std::move(holding);     // released when `held` goes
//   const std::string into = places.in_place_of(chat_id);
//
// The lock is one for all chats, as moves are rare and each lasts a few store writes; the
// record has a mutex of its own, held for the map operation only.
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/runtime/async_mutex.hpp"

namespace corvetail::app::pchat {

class ChatPlaces {
 public:
  /// Waits for the places; a task waits without holding a thread.
  p2p::BoxFuture<AsyncMutex::Guard> hold() { return lock_.lock(); }
  /// Whether a send or a move holds them now.
  bool held() const { return lock_.held(); }

  /// Under the places: sends into `from` go into `to` from now on.
  void taken(std::string from, std::string to);
  /// Whether `chat_id` gave its place to another chat in this run.
  bool gave_way(std::string_view chat_id) const;
  /// The chat a send into `chat_id` goes into: the one that took its place, and that one's in
  /// turn, or `chat_id` itself.
  std::string in_place_of(std::string chat_id) const;

 private:
  AsyncMutex lock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> taken_by_;
};

}  // namespace corvetail::app::pchat
