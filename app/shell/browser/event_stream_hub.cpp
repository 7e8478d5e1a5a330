/*
 * Builds Server-Sent Events frames and fans each one out to the open streams, whose list a mutex
 * guards. Both emit and ping go through offer_to_all, which offers the frame to every client under
 * the lock and collects those that refuse it. Those leave the list first and are dropped only
 * after the lock is released, as in drop_all, so a drop that calls detach would not deadlock.
 */
#include "app/shell/browser/event_stream_hub.hpp"

#include <algorithm>

namespace corvetail::app {

std::string event_frame(std::string_view event, std::string_view payload_json) {
  std::string frame = "event: ";
  for (char c : event) frame += (c == '\n' || c == '\r') ? ' ' : c;
  frame += "\ndata: ";
  // Compact JSON has no raw line breaks; if one ever came, a second "data:" line keeps the
  // frame whole (the browser joins data lines with "\n").
  for (char c : payload_json) {
    // A lone carriage return also ends a line in this format, so it is left out: "a\r\nb" goes out
    // as "data: a\ndata: b".
    if (c == '\r') continue;
    frame += c;
    if (c == '\n') frame += "data: ";
  }
  frame += "\n\n";
  return frame;
}

void EventStreamHub::attach(std::shared_ptr<EventStreamClient> client) {
  std::lock_guard lock(mutex_);
  clients_.push_back(std::move(client));
}

void EventStreamHub::detach(const EventStreamClient* client) {
  std::lock_guard lock(mutex_);
  // Matched by address; a client that offer_to_all or drop_all already took out is simply not
  // found.
  std::erase_if(clients_, [client](const auto& held) { return held.get() == client; });
}

void EventStreamHub::emit(std::string_view event, std::string payload_json) {
  offer_to_all(event_frame(event, payload_json));
}

void EventStreamHub::ping() { offer_to_all(": ping\n\n"); }

void EventStreamHub::offer_to_all(const std::string& frame) {
  std::vector<std::shared_ptr<EventStreamClient>> full;
  {
    std::lock_guard lock(mutex_);
    for (const auto& client : clients_) {
      // Runs under the lock, so offer must neither wait nor call back into the hub.
      if (!client->offer(frame)) full.push_back(client);
    }
    std::erase_if(clients_, [&](const auto& held) { return std::find(full.begin(), full.end(), held) != full.end(); });
  }
  for (const auto& client : full) client->drop();
}

void EventStreamHub::drop_all() {
  std::vector<std::shared_ptr<EventStreamClient>> clients;
  {
    std::lock_guard lock(mutex_);
    clients.swap(clients_);
  }
  for (const auto& client : clients) client->drop();
}

std::size_t EventStreamHub::client_count() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

}  // namespace corvetail::app
