#include "p2p/transports/dns/cares_resolver.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cstring>
#include <map>
#include <mutex>

#include "p2p/core/program_fault.hpp"

namespace corvetail::p2p {

namespace {

void init_library_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) program_fault("c-ares library initialisation failed");
  });
}

ResolveError failure_of(int status, const std::string& name) {
  if (status == ARES_ENODATA || status == ARES_ENOTFOUND) return ResolveError::no_records_found(name);
  return {ResolveError::Kind::Resolver, std::string(ares_strerror(status)) + " (" + name + ")"};
}

// What a lookup's future and the c-ares callback share.
template <class T>
struct LookupState {
  std::mutex mutex;
  std::optional<LookupResult<T>> result;
  WakerSlot waker;
  std::string name;

  void complete(LookupResult<T> value) {
    std::lock_guard lock(mutex);
    if (value && value->empty()) value = tl::unexpected(ResolveError::no_records_found(name));
    result = std::move(value);
    waker.wake();
  }
};

template <class T>
BoxFuture<LookupResult<T>> future_of(std::shared_ptr<LookupState<T>> state) {
  return make_future<LookupResult<T>>([state = std::move(state)](Context& cx) -> Poll<LookupResult<T>> {
    std::lock_guard lock(state->mutex);
    if (state->result) return std::move(*state->result);
    state->waker.register_waker(cx);
    return pending;
  });
}

// One c-ares channel whose sockets and time-outs are watched on an io_context. Every call
// into c-ares happens under `mutex`; c-ares calls back (sockets, answers) from inside them.
class CaresChannel final : public std::enable_shared_from_this<CaresChannel> {
 public:
  explicit CaresChannel(asio::io_context& io) : io_(io), timer_(io) {}
  ~CaresChannel() {
    std::lock_guard lock(mutex_);
    if (channel_ != nullptr) ares_destroy(channel_);
    for (auto& [fd, watch] : watches_) watch->descriptor.release();
  }

  // Options not set here come from the system configuration.
  int init(ares_options& options, int optmask) {
    options.sock_state_cb = &CaresChannel::on_socket_state;
    options.sock_state_cb_data = this;
    return ares_init_options(&channel_, &options, optmask | ARES_OPT_SOCK_STATE_CB);
  }
  ares_channel raw() { return channel_; }

  /// Runs `start` (which calls into c-ares) under the lock, then follows its sockets.
  template <class F>
  void run(F start) {
    std::lock_guard lock(mutex_);
    start(channel_);
    rearm_timer();
  }

 private:
  struct Watch {
    explicit Watch(asio::io_context& io) : descriptor(io) {}
    asio::posix::stream_descriptor descriptor;
    bool want[2] = {false, false};
    bool waiting[2] = {false, false};
  };

  static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
    static_cast<CaresChannel*>(data)->socket_state(fd, readable != 0, writable != 0);
  }

  // Called by c-ares with the lock held.
  void socket_state(int fd, bool readable, bool writable) {
    auto found = watches_.find(fd);
    if (!readable && !writable) {
      // c-ares closes the socket right after: hand it back without closing it here.
      if (found != watches_.end()) {
        found->second->descriptor.release();
        watches_.erase(found);
      }
      return;
    }
    if (found == watches_.end()) {
      auto watch = std::make_shared<Watch>(io_);
      std::error_code error;
      watch->descriptor.assign(fd, error);
      if (error) return;  // the query times out through c-ares itself
      found = watches_.emplace(fd, std::move(watch)).first;
    }
    found->second->want[0] = readable;
    found->second->want[1] = writable;
    arm(fd, found->second);
  }

  void arm(int fd, const std::shared_ptr<Watch>& watch) {
    for (int direction = 0; direction < 2; ++direction) {
      if (!watch->want[direction] || watch->waiting[direction]) continue;
      watch->waiting[direction] = true;
      auto type = direction == 0 ? asio::posix::descriptor_base::wait_read : asio::posix::descriptor_base::wait_write;
      watch->descriptor.async_wait(type, [weak = weak_from_this(), fd, weak_watch = std::weak_ptr<Watch>(watch),
                                          direction](const std::error_code& error) {
        auto self = weak.lock();
        auto watch = weak_watch.lock();
        if (!self || !watch) return;
        self->on_ready(fd, watch, direction, error);
      });
    }
  }

  void on_ready(int fd, const std::shared_ptr<Watch>& watch, int direction, const std::error_code& error) {
    std::lock_guard lock(mutex_);
    watch->waiting[direction] = false;
    auto found = watches_.find(fd);
    if (error == asio::error::operation_aborted || found == watches_.end() || found->second != watch) return;
    ares_process_fd(channel_, direction == 0 ? fd : ARES_SOCKET_BAD, direction == 1 ? fd : ARES_SOCKET_BAD);
    found = watches_.find(fd);
    if (found != watches_.end() && found->second == watch) arm(fd, watch);
    rearm_timer();
  }

  // Time-outs and retries: c-ares tells when it next needs to look.
  void rearm_timer() {
    timeval wait{};
    if (ares_timeout(channel_, nullptr, &wait) == nullptr) {
      timer_.cancel();
      return;
    }
    timer_.expires_after(std::chrono::seconds(wait.tv_sec) + std::chrono::microseconds(wait.tv_usec));
    timer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
      if (error) return;
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mutex_);
      ares_process_fd(self->channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      self->rearm_timer();
    });
  }

  asio::io_context& io_;
  std::mutex mutex_;
  ares_channel channel_ = nullptr;
  std::map<int, std::shared_ptr<Watch>> watches_;
  asio::steady_timer timer_;
};

template <class T>
std::shared_ptr<LookupState<T>>* callback_argument(const std::shared_ptr<LookupState<T>>& state) {
  return new std::shared_ptr<LookupState<T>>(state);
}

// Answers of one record type, parsed into a hostent by `parse` (A or AAAA).
template <class T, int Family>
void on_address_answer(void* arg, int status, int, unsigned char* answer, int length) {
  std::unique_ptr<std::shared_ptr<LookupState<T>>> owned(static_cast<std::shared_ptr<LookupState<T>>*>(arg));
  auto& state = **owned;
  if (status != ARES_SUCCESS) return state.complete(tl::unexpected(failure_of(status, state.name)));
  hostent* host = nullptr;
  int parsed = Family == AF_INET ? ares_parse_a_reply(answer, length, &host, nullptr, nullptr)
                                 : ares_parse_aaaa_reply(answer, length, &host, nullptr, nullptr);
  if (parsed != ARES_SUCCESS) return state.complete(tl::unexpected(failure_of(parsed, state.name)));
  std::vector<T> addresses;
  for (char** entry = host->h_addr_list; *entry != nullptr; ++entry) {
    T address{};
    std::memcpy(address.octets.data(), *entry, address.octets.size());
    addresses.push_back(address);
  }
  ares_free_hostent(host);
  state.complete(std::move(addresses));
}

void on_txt_answer(void* arg, int status, int, unsigned char* answer, int length) {
  std::unique_ptr<std::shared_ptr<LookupState<TxtRecord>>> owned(
      static_cast<std::shared_ptr<LookupState<TxtRecord>>*>(arg));
  auto& state = **owned;
  if (status != ARES_SUCCESS) return state.complete(tl::unexpected(failure_of(status, state.name)));
  ares_txt_ext* strings = nullptr;
  int parsed = ares_parse_txt_reply_ext(answer, length, &strings);
  if (parsed != ARES_SUCCESS) return state.complete(tl::unexpected(failure_of(parsed, state.name)));
  std::vector<TxtRecord> records;
  for (ares_txt_ext* string = strings; string != nullptr; string = string->next) {
    if (string->record_start != 0 || records.empty()) records.emplace_back();
    records.back().emplace_back(string->txt, string->txt + string->length);
  }
  ares_free_data(strings);
  state.complete(std::move(records));
}

void on_addrinfo_answer(void* arg, int status, int, ares_addrinfo* info) {
  std::unique_ptr<std::shared_ptr<LookupState<IpAddress>>> owned(
      static_cast<std::shared_ptr<LookupState<IpAddress>>*>(arg));
  auto& state = **owned;
  if (status != ARES_SUCCESS) return state.complete(tl::unexpected(failure_of(status, state.name)));
  std::vector<IpAddress> addresses;
  for (ares_addrinfo_node* node = info->nodes; node != nullptr; node = node->ai_next) {
    if (node->ai_family == AF_INET) {
      proto::Ip4 address{};
      std::memcpy(address.octets.data(), &reinterpret_cast<sockaddr_in*>(node->ai_addr)->sin_addr, 4);
      addresses.emplace_back(address);
    } else if (node->ai_family == AF_INET6) {
      proto::Ip6 address{};
      std::memcpy(address.octets.data(), &reinterpret_cast<sockaddr_in6*>(node->ai_addr)->sin6_addr, 16);
      addresses.emplace_back(address);
    }
  }
  ares_freeaddrinfo(info);
  state.complete(std::move(addresses));
}

std::optional<IpAddress> address_literal(const std::string& text) {
  proto::Ip4 v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.octets.data()) == 1) return v4;
  proto::Ip6 v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.octets.data()) == 1) return v6;
  return std::nullopt;
}

class CaresResolver final : public DnsLookupService {
 public:
  explicit CaresResolver(std::shared_ptr<CaresChannel> channel) : channel_(std::move(channel)) {}

  BoxFuture<LookupResult<IpAddress>> lookup_any_ip(std::string name) override {
    // An address literal is its own answer; no query goes out for it.
    if (auto literal = address_literal(name)) return ready_future(LookupResult<IpAddress>(std::vector{*literal}));
    auto state = make_state<IpAddress>(name);
    channel_->run([&](ares_channel channel) {
      ares_addrinfo_hints hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_flags = ARES_AI_NOSORT;  // the resolver's own order
      ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, &on_addrinfo_answer, callback_argument(state));
    });
    return future_of(std::move(state));
  }

  BoxFuture<LookupResult<proto::Ip4>> lookup_ipv4(std::string name) override {
    return search<proto::Ip4>(std::move(name), ns_t_a, &on_address_answer<proto::Ip4, AF_INET>);
  }
  BoxFuture<LookupResult<proto::Ip6>> lookup_ipv6(std::string name) override {
    return search<proto::Ip6>(std::move(name), ns_t_aaaa, &on_address_answer<proto::Ip6, AF_INET6>);
  }
  BoxFuture<LookupResult<TxtRecord>> lookup_txt(std::string name) override {
    return search<TxtRecord>(std::move(name), ns_t_txt, &on_txt_answer);
  }

 private:
  template <class T>
  static std::shared_ptr<LookupState<T>> make_state(const std::string& name) {
    auto state = std::make_shared<LookupState<T>>();
    state->name = name;
    return state;
  }

  template <class T>
  BoxFuture<LookupResult<T>> search(std::string name, int type, ares_callback callback) {
    auto state = make_state<T>(name);
    channel_->run([&](ares_channel channel) {
      ares_search(channel, name.c_str(), ns_c_in, type, callback, callback_argument(state));
    });
    return future_of(std::move(state));
  }

  std::shared_ptr<CaresChannel> channel_;
};

std::string server_list(const ResolverConfig& config) {
  std::string csv;
  for (const auto& server : config.name_servers) {
    if (!csv.empty()) csv += ',';
    csv += is_ipv4(server.ip) ? ip_to_string(server.ip) : "[" + ip_to_string(server.ip) + "]";
    csv += ':' + std::to_string(server.port);
  }
  return csv;
}

}  // namespace

ResolverConfig public_resolver_config() {
  auto v4 = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return SocketAddr{proto::Ip4{{a, b, c, d}}, 53};
  };
  auto v6 = [](std::uint8_t last) {
    return SocketAddr{proto::Ip6{{0x26, 0x06, 0x47, 0x00, 0x47, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x11, last}}, 53};
  };
  return ResolverConfig{{v4(1, 1, 1, 1), v4(1, 0, 0, 1), v6(0x11), v6(0x01)}};
}

IoResult<std::shared_ptr<DnsLookupService>> system_resolver(asio::io_context& io) {
  init_library_once();
  auto channel = std::make_shared<CaresChannel>(io);
  ares_options options{};
  int status = channel->init(options, 0);
  if (status != ARES_SUCCESS) {
    return tl::unexpected(IoError(IoErrorKind::Other, std::string("system DNS configuration: ") + ares_strerror(status)));
  }
  return std::shared_ptr<DnsLookupService>(std::make_shared<CaresResolver>(std::move(channel)));
}

std::shared_ptr<DnsLookupService> explicit_resolver(asio::io_context& io, const ResolverConfig& config) {
  init_library_once();
  auto channel = std::make_shared<CaresChannel>(io);
  ares_options options{};
  options.ndomains = 0;
  options.domains = nullptr;
  char dns_only[] = "b";
  options.lookups = dns_only;
  // Only allocation failures can make these fail.
  if (channel->init(options, ARES_OPT_DOMAINS | ARES_OPT_LOOKUPS) != ARES_SUCCESS) {
    program_fault("c-ares channel could not be created");
  }
  if (ares_set_servers_ports_csv(channel->raw(), server_list(config).c_str()) != ARES_SUCCESS) {
    program_fault("c-ares refused the name-server list");
  }
  return std::make_shared<CaresResolver>(std::move(channel));
}

}  // namespace corvetail::p2p
