#pragma once
// A tiny HTTPS server on 127.0.0.1 with a self-signed certificate (made with the openssl
// command at start), or a plain HTTP one, for tests of the node's outside requests. Each path
// has a fixed answer (404 for the others); a path marked silent accepts the request and never
// answers until the server stops.
//
//   LocalHttpsServer server({{"/ip", "203.0.113.7\n"}, {"/slow", LocalHttpsServer::kSilent}});
//   options.ca_file = server.certificate();   // "https://127.0.0.1:<port>/ip"
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/loopback_acceptor.hpp"

namespace corvetail::app::testing {

class LocalHttpsServer {
 public:
  static inline const std::string kSilent = "\x01silent";

  enum class Scheme { Https, Http };

  explicit LocalHttpsServer(std::map<std::string, std::string> answers, Scheme scheme = Scheme::Https)
      : answers_(std::move(answers)), tls_(scheme == Scheme::Https), acceptor_([this](int connection) { answer(connection); }) {
    folder_ = std::filesystem::temp_directory_path() /
              ("https-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder_);
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1"
                                " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                (folder_ / "key.pem").string() + "' -out '" + certificate().string() +
                                "' 2>/dev/null";
    if (tls_ && std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    context_ = SSL_CTX_new(TLS_server_method());
    if (tls_ && (SSL_CTX_use_certificate_file(context_, certificate().c_str(), SSL_FILETYPE_PEM) != 1 ||
                 SSL_CTX_use_PrivateKey_file(context_, (folder_ / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1)) {
      throw std::runtime_error("the test certificate does not load");
    }
  }
  ~LocalHttpsServer() {
    acceptor_.stop();
    for (int fd : held_) ::close(fd);
    SSL_CTX_free(context_);
    std::filesystem::remove_all(folder_);
  }

  std::string url(const std::string& path) const {
    return (tls_ ? "https://" : "http://") + host_port() + path;
  }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(acceptor_.port()); }
  std::filesystem::path certificate() const { return folder_ / "cert.pem"; }
  /// The paths asked so far, in order.
  std::vector<std::string> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void answer(int connection) {
    SSL* tls = tls_ ? SSL_new(context_) : nullptr;
    if (tls) SSL_set_fd(tls, connection);
    std::string request;
    if (!tls || SSL_accept(tls) == 1) {
      char buffer[2048];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = tls ? SSL_read(tls, buffer, sizeof(buffer)) : static_cast<int>(::read(connection, buffer, sizeof(buffer)));
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (request.size() < 4) request = "GET ? ";
    const auto path = request.substr(4, request.find(' ', 4) - 4);
    {
      std::lock_guard lock(mutex_);
      asked_.push_back(path);
    }
    const auto found = answers_.find(path);
    if (found != answers_.end() && found->second == kSilent) {
      held_.push_back(connection);  // answered never; closed when the server stops
      SSL_free(tls);
      return;
    }
    const std::string body = found == answers_.end() ? "not here" : found->second;
    const std::string response = std::string(found == answers_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
    if (tls) {
      SSL_write(tls, response.data(), static_cast<int>(response.size()));
      SSL_shutdown(tls);
      SSL_free(tls);
    } else {
      (void)::write(connection, response.data(), response.size());
    }
    ::close(connection);
  }

  std::map<std::string, std::string> answers_;
  bool tls_;
  std::filesystem::path folder_;
  SSL_CTX* context_ = nullptr;
  std::vector<int> held_;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
  // Last, so that it stops before what its handler uses goes.
  LoopbackAcceptor acceptor_;
};

}  // namespace corvetail::app::testing
