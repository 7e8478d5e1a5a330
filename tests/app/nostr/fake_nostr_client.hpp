/*
 * Answers the client interface from public fields that a test fills in beforehand, and records
 * what the code under test asked for. Queries by either method end in stream_events and
 * publications by either method in send_event, so one list holds the queries and one the events
 * sent. Their futures are ready at once, while next_notification waits on the shared stream, which
 * the test feeds.
 */
#pragma once
// A NostrClient that answers from what the test set up: relay states, stored events, the
// verdict of publications. Nothing leaves the process.
#include <map>
#include <string>
#include <vector>

#include "app/nostr/client/nostr_client.hpp"
#include "app/nostr/client/notification_stream.hpp"

namespace corvetail::app::nostr::testing {

class FakeNostrClient final : public NostrClient {
 public:
  const XOnlyKey& public_key() const override { return key; }
  Result<void> add_relay(std::string_view url) override {
    if (url.find("://") == std::string_view::npos) return fail("relay URL: the scheme is not ws or wss");
    urls.emplace_back(url);
    // A state the test set before the relay was added is kept; otherwise the relay starts as
    // Initialized.
    if (!states.contains(std::string(url))) states[std::string(url)] = RelayStatus::Initialized;
    return {};
  }
  void connect() override { ++connects; }
  std::vector<std::string> relay_urls() const override { return urls; }
  Result<RelayStatus> relay_status(std::string_view url) const override {
    const auto found = states.find(std::string(url));
    // Both tables must know the URL, so a state prepared in advance stays hidden until add_relay
    // is called.
    if (found == states.end() || std::find(urls.begin(), urls.end(), url) == urls.end()) return fail("no relay");
    return found->second;
  }
  Result<std::string> subscribe(NostrFilter filter) override {
    // Recorded before the refusal is looked at, so a refused subscription can be counted too.
    subscriptions.push_back(std::move(filter));
    if (refuse_subscription) return fail("refused");
    return std::string("sub");
  }
  p2p::BoxFuture<Result<RelayNotification>> next_notification() override { return next_of(stream); }
  p2p::BoxFuture<Result<std::vector<NostrEvent>>> stream_events(NostrFilter filter, std::vector<std::string> relays,
                                                                p2p::Duration limit) override {
    queries.push_back({std::move(filter), std::move(relays), limit});
    // The stored events come back whole: filter, relays and limit are only recorded, not applied.
    return p2p::ready_future(Result<std::vector<NostrEvent>>(stored));
  }
  p2p::BoxFuture<Result<std::vector<NostrEvent>>> fetch_events(NostrFilter filter, p2p::Duration limit) override {
    return stream_events(std::move(filter), urls, limit);
  }
  p2p::BoxFuture<Result<PublishOutcome>> send_event(NostrEvent event) override {
    // The event is recorded even when the verdict is an error. On success a copy of the verdict
    // gets the event's id, so the same verdict serves any number of publications.
    sent.push_back(event);
    if (!publish_verdict) return p2p::ready_future(Result<PublishOutcome>(tl::unexpected(publish_verdict.error())));
    auto outcome = *publish_verdict;
    outcome.event_id = event.id;
    return p2p::ready_future(Result<PublishOutcome>(outcome));
  }
  p2p::BoxFuture<Result<PublishOutcome>> sign_and_send(UnsignedEvent draft) override {
    drafts.push_back(draft);
    NostrEvent event;
    event.kind = draft.kind;
    event.tags = draft.tags;
    event.content = draft.content;
    // Nothing is signed: the id is a fixed text, the same for each draft, and author, time and
    // signature keep their defaults. The draft lands in drafts and the event built from it in
    // sent.
    event.id = "signed-by-client";
    return send_event(event);
  }

  struct Query {
    NostrFilter filter;
    std::vector<std::string> relays;
    p2p::Duration limit;
  };
  XOnlyKey key{};
  std::vector<std::string> urls;
  std::map<std::string, RelayStatus> states;
  std::vector<NostrEvent> stored;
  std::vector<Query> queries;
  std::vector<NostrFilter> subscriptions;
  bool refuse_subscription = false;
  Result<PublishOutcome> publish_verdict = PublishOutcome{};
  std::vector<NostrEvent> sent;
  std::vector<UnsignedEvent> drafts;
  int connects = 0;
  std::shared_ptr<NotificationStream> stream = std::make_shared<NotificationStream>(64);
};

}  // namespace corvetail::app::nostr::testing
