/*
 * Keeps one instance per data root with an flock, and carries a later launch's arguments to the
 * holder over a UNIX socket. claim_data_root either returns the lock or acts as the client: it
 * sends one JSON message, closes its writing side and reads the answer. On the holder's side serve
 * binds the socket and starts accept_loop, which gives each connection its own serve_one. The
 * message has no length prefix, so the client's half-close marks its end. The lock and the loop
 * share the listener, and closing its acceptor ends the loop.
 */
#include "app/startup/single_instance.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "p2p/multiformats/multiaddr_format.hpp"
#include "p2p/util/unique_fd.hpp"

namespace corvetail::app {
namespace {

// The holder's read stops at this size; a longer message is cut there and then fails to parse.
constexpr std::size_t kMaxHandOverBytes = 64 * 1024;
constexpr std::string_view kAccepted = "ok";
// "ok", a line break and an address of a few dozen characters.
constexpr std::size_t kMaxAnswerBytes = 4096;
// The holder takes its lock a moment before it binds the socket; a launch that arrives in
// between waits this long for the socket to appear.
constexpr auto kConnectPatience = std::chrono::seconds(3);
// Within the patience of 3 s this allows about 60 attempts.
constexpr auto kConnectRetry = std::chrono::milliseconds(50);

// Arguments and paths are plain bytes on Linux and need not be UTF-8. The replace handler
// substitutes invalid bytes, where the default one would throw.
std::string encode_hand_over(const HandOver& hand_over) {
  nlohmann::json message{{"args", hand_over.args}, {"cwd", hand_over.working_folder}};
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<HandOver> decode_hand_over(std::string_view bytes) {
  // Parsing without exceptions turns bad or empty input into a discarded value, which is not an
  // object and is refused below. One argument that is not a string refuses the whole message, so
  // no partial list gets through.
  auto message = nlohmann::json::parse(bytes, nullptr, false);
  if (!message.is_object() || !message.contains("args") || !message["args"].is_array() ||
      !message.contains("cwd") || !message["cwd"].is_string()) {
    return fail("traspaso de argumentos ilegible");
  }
  HandOver hand_over;
  for (const auto& arg : message["args"]) {
    if (!arg.is_string()) return fail("traspaso de argumentos ilegible");
    hand_over.args.push_back(arg.get<std::string>());
  }
  hand_over.working_folder = message["cwd"].get<std::string>();
  return hand_over;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison leaves room for the closing zero: sun_path has 108 bytes on Linux, so 107
  // characters fit and 108 are refused.
  if (text.size() >= sizeof address.sun_path) return fail("la ruta del socket de traspaso es demasiado larga");
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which by default ends
    // the process. A send may be partial: if 60 of 100 bytes go out, the next round sends the
    // other 40.
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The limit is tested before each read, so the result can pass it by less than one buffer: 4095
// bytes held and 4096 more give 8191. An error ends the read like end of stream, and the caller
// judges what arrived.
std::string read_to_end(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < limit) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

Result<int> connect_when_listening(const sockaddr_un& address) {
  const auto give_up = std::chrono::steady_clock::now() + kConnectPatience;
  for (;;) {
    p2p::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(std::strerror(errno));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd.release();
    const int error = errno;
    // A missing socket file (ENOENT) or one with nobody listening (ECONNREFUSED) can be a holder
    // still starting, so only these two are tried again. Each attempt uses a new socket.
    if ((error != ENOENT && error != ECONNREFUSED) || std::chrono::steady_clock::now() >= give_up) {
      return fail(std::strerror(error));
    }
    std::this_thread::sleep_for(kConnectRetry);
  }
}

Result<HandedOver> hand_over_to_holder(const std::filesystem::path& socket_path, const HandOver& hand_over) {
  auto address = socket_address(socket_path);
  if (!address) return tl::unexpected(address.error());
  auto connected = connect_when_listening(*address);
  if (!connected) return tl::unexpected(connected.error());
  p2p::UniqueFd fd(*connected);
  // The half-close after this send ends the holder's read; without it both sides would wait for
  // each other.
  if (!write_all(fd.get(), encode_hand_over(hand_over))) return fail("el traspaso no se pudo enviar");
  ::shutdown(fd.get(), SHUT_WR);
  const std::string answer = read_to_end(fd.get(), kMaxAnswerBytes);
  if (!answer.starts_with(kAccepted)) return fail("la instancia abierta no aceptó el traspaso");
  // "ok", a line break and an address yield the address. A bare "ok" is a success without one.
  std::string_view note = std::string_view(answer).substr(kAccepted.size());
  if (!note.starts_with('\n')) return HandedOver{};
  return HandedOver{std::string(note.substr(1))};
}

// The kernel supplies these credentials, so they do not depend on what the peer sends. A failed
// query counts as another user.
bool same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

}  // namespace

struct InstanceLock::Listener {
  explicit Listener(asio::io_context& io) : acceptor(io) {}
  asio::local::stream_protocol::acceptor acceptor;
};

InstanceLock::InstanceLock(int lock_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}

// The source is left with -1, which its destructor takes as nothing to release. Otherwise the
// moved-from object would close the descriptor and drop the lock under its new owner.
InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      socket_path_(std::move(other.socket_path_)),
      listener_(std::move(other.listener_)) {}

InstanceLock::~InstanceLock() {
  if (lock_fd_ < 0) return;
  std::error_code ignored;
  // The socket file goes before the lock: once the lock is free, another launch may bind the same
  // path, and a later removal would delete its socket.
  if (listener_) std::filesystem::remove(socket_path_, ignored);
  ::close(lock_fd_);  // releases the lock
}

void InstanceLock::stop_serving() {
  if (!listener_) return;
  asio::error_code ignored;
  // Closing cancels the pending accept. The loop's own pointer keeps the acceptor alive until it
  // has returned.
  listener_->acceptor.close(ignored);
  std::filesystem::remove(socket_path_, ignored);
  listener_.reset();
}

namespace {

// A peer of another user, or an unreadable message, gets no answer; the client then finds no "ok"
// and reports failure.
asio::awaitable<void> serve_one(asio::local::stream_protocol::socket socket, std::shared_ptr<ReceiveHandOver> receive) {
  if (!same_user(socket.native_handle())) co_return;
  std::string bytes;
  asio::error_code error;
  // End of stream arrives as an error and is the normal finish here, so the error is not examined;
  // a message cut short fails to decode instead.
  co_await asio::async_read(socket, asio::dynamic_buffer(bytes, kMaxHandOverBytes),
                            asio::redirect_error(asio::use_awaitable, error));
  auto hand_over = decode_hand_over(bytes);
  if (!hand_over) {
    spdlog::warn("[CUENTAS] {}", hand_over.error().message);
    co_return;
  }
  const std::string address = (*receive)(std::move(*hand_over));
  std::string answer(kAccepted);
  if (!address.empty()) answer += "\n" + address;
  co_await asio::async_write(socket, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, error));
}

// The loop owns the listener with the lock, so the acceptor lives as long as a wait on it.
template <class Listener>
asio::awaitable<void> accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<ReceiveHandOver> receive) {
  auto& acceptor = listener->acceptor;
  for (;;) {
    asio::error_code error;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
    // The second test covers a close that came after the accept had already completed. Other
    // errors concern one attempt, and the loop goes on.
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) continue;
    asio::co_spawn(acceptor.get_executor(), serve_one(std::move(socket), receive), asio::detached);
  }
}

}  // namespace

Result<void> InstanceLock::serve(asio::io_context& io, ReceiveHandOver receive) {
  auto address = socket_address(socket_path_);
  if (!address) return tl::unexpected(address.error());
  // Only the lock holder reaches this point, so a socket file left here belongs to a run
  // that ended without removing it.
  std::error_code ignored;
  std::filesystem::remove(socket_path_, ignored);
  auto listener = std::make_shared<Listener>(io);
  asio::error_code error;
  const asio::local::stream_protocol::endpoint endpoint(socket_path_.string());
  listener->acceptor.open(endpoint.protocol(), error);
  if (!error) listener->acceptor.bind(endpoint, error);
  // bind creates the file and connections are refused until listen, so the mode is changed between
  // the two, before the first connection is possible.
  if (!error) ::chmod(socket_path_.c_str(), S_IRUSR | S_IWUSR);
  if (!error) listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(error.message());
  // Set only once every step has succeeded; after a failure the destructor leaves the socket path
  // alone.
  listener_ = listener;
  // The callback is shared because a connection's coroutine may still use it after the loop has
  // ended.
  asio::co_spawn(io, accept_loop(listener, std::make_shared<ReceiveHandOver>(std::move(receive))), asio::detached);
  return {};
}

Result<std::variant<InstanceLock, HandedOver>> claim_data_root(const std::filesystem::path& root,
                                                               std::span<const std::string> args) {
  // The lock counts, not the file, so a file left by a crash blocks nobody. O_CLOEXEC matters
  // because an flock stays held while any copy of the descriptor is open, even in a started
  // program.
  p2p::UniqueFd fd(::open((root / kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(std::string("no se pudo abrir el cerrojo de la carpeta de datos: ") + std::strerror(errno));
  const auto socket_path = root / kHandOverSocketName;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    return std::variant<InstanceLock, HandedOver>(std::in_place_type<InstanceLock>, fd.release(), socket_path);
  }
  // EWOULDBLOCK means that another launch holds the lock; with any other error there is no known
  // holder to talk to.
  if (errno != EWOULDBLOCK) return fail(std::string("no se pudo tomar el cerrojo: ") + std::strerror(errno));
  std::error_code cwd_error;
  // When the working folder cannot be read, the hand-over goes on with an empty one.
  const HandOver hand_over{std::vector<std::string>(args.begin(), args.end()),
                           std::filesystem::current_path(cwd_error).string()};
  auto handed = hand_over_to_holder(socket_path, hand_over);
  if (!handed) return fail("Corvetail ya está abierto con esta carpeta de datos y no atiende: " + handed.error().message);
  return std::variant<InstanceLock, HandedOver>(std::move(*handed));
}

}  // namespace corvetail::app
