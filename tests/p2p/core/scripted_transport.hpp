/*
 * Answers listen, dial and poll calls from fields the test sets beforehand, and notes each call by
 * transport name in a journal that several transports can share, so their relative order can be
 * checked. The note is made before the address is looked at, so refused calls appear too. Events
 * leave through poll from the front of a queue, and push_event adds to its back and wakes a poller
 * that found it empty. describe turns such events into text that a test can compare.
 */
#pragma once
// A transport whose answers a test sets: which addresses it takes, whether it fails, which
// events it reports. Every call is written to a shared journal.
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "p2p/core/transport.hpp"
#include "tests/p2p/p2p_test_helpers.hpp"

namespace corvetail::p2p::testing {

struct TestError {
  std::string message;
  std::string to_string() const { return message; }
  std::string debug() const { return message; }
  bool operator==(const TestError&) const = default;
};

using p2p::addr;

class ScriptedTransport final : public Transport<std::string, TestError> {
 public:
  ScriptedTransport(std::string name, std::string takes_prefix, std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), takes_(std::move(takes_prefix)), journal_(std::move(journal)) {}

  bool fails = false;                 // operations on taken addresses fail
  bool dial_future_fails = false;     // dials are taken but their futures fail
  // Filling this directly wakes no one, which is enough before the first poll; once a poll has
  // returned pending, use push_event.
  std::deque<Event> events;           // reported by poll, one per call
  std::set<std::uint64_t> listeners;  // ids of successful listen_on calls

  tl::expected<void, TransportError<TestError>> listen_on(ListenerId id, const Multiaddr& address) override {
    journal_->push_back(name_ + " listen " + address.to_string());
    // The address is checked before the failure switch, so even a failing transport answers
    // not_supported for addresses it does not take.
    if (!takes(address)) return tl::unexpected(TransportError<TestError>::not_supported(address));
    if (fails) return tl::unexpected(TransportError<TestError>::other(TestError{name_ + " failed"}));
    listeners.insert(id.value);
    return {};
  }
  bool remove_listener(ListenerId id) override {
    journal_->push_back(name_ + " remove " + std::to_string(id.value));
    // Only successful listens are in the set, so this is true once per listener and false for an
    // unknown or already removed id.
    return listeners.erase(id.value) > 0;
  }
  tl::expected<ConnectionFuture, TransportError<TestError>> dial(const Multiaddr& address, DialOpts) override {
    journal_->push_back(name_ + " dial " + address.to_string());
    if (!takes(address)) return tl::unexpected(TransportError<TestError>::not_supported(address));
    if (fails) return tl::unexpected(TransportError<TestError>::other(TestError{name_ + " failed"}));
    // Here dial itself succeeds and the error arrives through the future, the other place where a
    // caller has to handle failure.
    if (dial_future_fails) {
      return ready_future(tl::expected<std::string, TestError>(tl::unexpected(TestError{name_ + " connect failed"})));
    }
    return ready_future(tl::expected<std::string, TestError>(name_ + " connection"));
  }
  Poll<Event> poll(Context& cx) override {
    journal_->push_back(name_ + " poll");
    if (events.empty()) {
      waker_.register_waker(cx);
      return pending;
    }
    Event event = std::move(events.front());
    // Returning an event registers no waker, even if it was the last one. The caller has to poll
    // again until pending before it can rely on being woken.
    events.pop_front();
    return event;
  }
  std::string type_name() const override { return name_; }

  void push_event(Event event) {
    events.push_back(std::move(event));
    waker_.wake();
  }
  Event incoming(std::uint64_t id, std::string output) {
    return Event::Incoming{ListenerId{id}, ready_future(tl::expected<std::string, TestError>(std::move(output))),
                           addr("/ip4/127.0.0.1/tcp/1"), addr("/ip4/127.0.0.2/tcp/2")};
  }

 private:
  bool takes(const Multiaddr& address) const {
    return !takes_.empty() && address.to_string().rfind(takes_, 0) == 0;
  }
  std::string name_;
  std::string takes_;
  std::shared_ptr<std::vector<std::string>> journal_;
  WakerSlot waker_;
};

/// "NewAddress <id> <addr>", "Incoming <id> <output or error>", "ListenerClosed <id> ok|<error>",
/// "ListenerError <id> <error>" — whatever the event's types, as long as they print.
template <class U, class E>
std::string describe(TransportEvent<U, E>& event, Context& cx) {
  using Event = TransportEvent<U, E>;
  if (auto* e = std::get_if<typename Event::NewAddress>(&event.value)) {
    return "NewAddress " + std::to_string(e->listener_id.value) + " " + e->listen_addr.to_string();
  }
  if (auto* e = std::get_if<typename Event::AddressExpired>(&event.value)) {
    return "AddressExpired " + std::to_string(e->listener_id.value) + " " + e->listen_addr.to_string();
  }
  if (auto* e = std::get_if<typename Event::Incoming>(&event.value)) {
    // Describing an incoming event polls its upgrade, so it moves the connection on. A success
    // prints only "ok", not the output: "Incoming 3 ok".
    auto polled = e->upgrade->poll(cx);
    std::string what = polled.is_pending() ? "pending" : polled->has_value() ? "ok" : "error " + polled->error().debug();
    return "Incoming " + std::to_string(e->listener_id.value) + " " + what;
  }
  if (auto* e = std::get_if<typename Event::ListenerClosed>(&event.value)) {
    return "ListenerClosed " + std::to_string(e->listener_id.value) + " " +
           (e->reason ? std::string("ok") : e->reason.error().debug());
  }
  // Whatever is left must be a listener error; std::get throws if the variant holds anything else.
  auto& e = std::get<typename Event::ListenerError>(event.value);
  return "ListenerError " + std::to_string(e.listener_id.value) + " " + e.error.debug();
}

}  // namespace corvetail::p2p::testing
