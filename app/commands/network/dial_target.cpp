/*
 * Turns typed text into a multiaddress to dial, or into a Spanish sentence that explains the
 * refusal. Once trimmed and stripped, text that begins with "/" is parsed directly. Other text is
 * split into host and port, the port is checked, a host that is not dotted IPv4 goes through the
 * supplied resolver, and the pieces are joined into a multiaddress that is parsed in turn. Because
 * the resolver is a parameter, the steps around it do not depend on the system's name lookup.
 */
#include "app/commands/network/dial_target.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "p2p/util/utf8.hpp"

namespace corvetail::app {
namespace {

// The result is a view into the caller's text, which must outlive it. `prefix` must not be empty:
// every text starts with an empty one, so the loop would not end.
std::string_view without_prefix_repeats(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// inet_pton takes only the full four-part form, so a short form such as "1.2.3" counts as a name.
// It also needs a terminated string, hence std::string instead of a view.
bool is_dotted_ipv4(const std::string& host) {
  in_addr parsed{};
  return inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

// Begins with a space because it is appended straight after a finished sentence.
constexpr std::string_view kHowToWrite = " Escríbela como IP:puerto (por ejemplo 1.2.3.4:4001), un nombre o una multiaddr.";

/// 1 to 65535 in plain decimal digits.
bool is_port_number(std::string_view text) {
  // Five digits keep `value` at 99999 or less, so the sum below cannot overflow. Leading zeros
  // count towards the limit: "00080" is read as 80, "000080" is refused.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // "0" and "70000" get through the digit loop and are refused here.
  return value >= 1 && value <= 65535;
}

std::string port_problem(std::string_view port) {
  // An empty port comes from text such as "example.org:"; with no colon at all the default port is
  // used and this is not reached.
  if (port.empty()) return "Direccion invalida: falta el puerto detrás de los dos puntos." + std::string(kHowToWrite);
  return "Direccion invalida: el puerto «" + std::string(port) + "» no es un número del 1 al 65535." +
         std::string(kHowToWrite);
}

/// What is wrong with a typed multiaddress, in the user's words.
std::string multiaddr_problem(const p2p::MultiaddrError& error) {
  using Kind = p2p::MultiaddrError::Kind;
  // These texts start in lower case because the callers put "Multiaddr invalido: " or "Direccion
  // invalida: " in front of them.
  switch (error.kind) {
    case Kind::UnknownProtocolString: return "«" + error.detail + "» no es un protocolo que el programa conozca.";
    case Kind::InvalidProtocolString: return "falta un valor detrás de un protocolo (por ejemplo, el puerto detrás de /tcp/).";
    case Kind::ParsingError: return "uno de sus valores no se puede leer (una IP, un puerto o un identificador mal escrito).";
    default: return "no se puede leer.";
  }
}

}  // namespace

// The sentences carry no final full stop, since `dial_target` adds it when it quotes them.
std::string resolver_failure_text(int code) {
  switch (code) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY: return "ese nombre no existe o no tiene dirección; revisa cómo está escrito o escribe la IP";
    case EAI_AGAIN: return "el servidor de nombres no contesta; comprueba la conexión a internet o escribe la IP";
    case EAI_FAIL: return "el servidor de nombres no pudo buscarlo; escribe la IP en su lugar";
    default: return "el sistema no pudo buscar ese nombre; escribe la IP en su lugar";
  }
}

tl::expected<std::vector<std::string>, std::string> resolve_with_system(const std::string& host, const std::string& port) {
  addrinfo hints{};
  // Both families are asked for, so a host that has only IPv6 addresses yields a list, and
  // `dial_target` can say that IPv4 is missing instead of reporting a failed lookup.
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
    return tl::unexpected(resolver_failure_text(error));
  }
  // Takes ownership only after the error check, because `found` is meaningful only on success; the
  // list is then freed on every way out, exceptions included.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> results(found, freeaddrinfo);
  std::vector<std::string> addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = entry->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
    // The family is tested first, so `raw` is not read for an entry that is neither IPv4 nor IPv6;
    // such entries are skipped.
    if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) &&
        inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

tl::expected<DialTarget, std::string> dial_target(std::string_view typed, const ResolveHost& resolve) {
  std::string_view text = trim_white_space(typed);
  text = without_prefix_repeats(text, "http://");
  text = without_prefix_repeats(text, "https://");
  while (text.ends_with('/')) text.remove_suffix(1);
  // Copied after the stripping, so the `typed` field of the target lacks the scheme and the
  // trailing slashes.
  const std::string source(text);

  if (text.starts_with('/')) {
    auto address = p2p::Multiaddr::parse(text);
    if (!address) {
      return tl::unexpected("Multiaddr invalido: " + multiaddr_problem(address.error()) +
                            " Escribe una como /ip4/1.2.3.4/tcp/4001, o la IP y el puerto (1.2.3.4:4001).");
    }
    // The text must be made before `address` is moved into the target on the next line.
    auto remembered = address->to_string();
    return DialTarget{std::move(*address), std::move(remembered), source};
  }

  // Without a colon this is npos, and the substr below then takes the whole text as the host.
  const auto colon = text.find(':');
  const std::string host(text.substr(0, colon));
  std::string port(kDefaultNodePort);
  if (colon != std::string_view::npos) {
    const auto rest = text.substr(colon + 1);
    port = std::string(rest.substr(0, rest.find(':')));
  }
  // The port is read before any name is looked up, so that a mistyped port is not reported as a
  // name the resolver does not know; what follows a "/" after it is left to the multiaddress.
  const std::string port_number = port.substr(0, port.find('/'));
  if (!is_port_number(port_number)) return tl::unexpected(port_problem(port_number));
  std::string ip = host;
  if (!is_dotted_ipv4(host)) {
    auto resolved = resolve(host, port_number);
    if (!resolved) return tl::unexpected("No se pudo resolver '" + host + "': " + resolved.error() + ".");
    // The test that recognises a typed IPv4 address also picks the first one among the results; an
    // empty list ends in the same refusal as one with only IPv6.
    const auto first_ipv4 = std::find_if(resolved->begin(), resolved->end(), is_dotted_ipv4);
    if (first_ipv4 == resolved->end()) return tl::unexpected("No se encontro IPv4 para '" + host + "'");
    ip = *first_ipv4;
  }
  auto address = p2p::Multiaddr::parse("/ip4/" + ip + "/tcp/" + port);
  if (!address) return tl::unexpected("Direccion invalida: " + multiaddr_problem(address.error()) + std::string(kHowToWrite));
  // The host is remembered as it was written, not as the address it resolved to, so the entry does
  // not pin a name to one IP.
  return DialTarget{std::move(*address), host + ":" + port, source};
}

}  // namespace corvetail::app
