/*
 * Walks one coroutine through check, question, elevation and second check, with the blocking
 * platform calls handed to `run_blocking`. The outcome is judged by looking for the rule again,
 * because the elevated call reports nothing back. A failed elevation is stored as decimal text,
 * which declined_recently reads through parse_declined_at at a later start. Statuses go out
 * through set_status.
 */
#include "app/firewall/firewall_rule.hpp"

#include <spdlog/spdlog.h>

#include <charconv>

#include "core/store/settings.hpp"

namespace corvetail::app::firewall {
namespace {

constexpr const char* kEntry = "Firewall";
constexpr const char* kDenied = "Conexiones entrantes capadas (permiso denegado)";

void set_status(const FirewallParts& parts, const char* status, const char* detail) {
  swarm_task::set_connection_status(*parts.network_status, kEntry, status, detail);
  // An empty std::function would throw when called, so `emit` is tested first and may be left
  // unset.
  if (parts.emit) parts.emit("network-status", "null");
}

/// The hours since a refusal, when one lies within the quiet period (a future one included).
std::optional<std::int64_t> declined_recently(const FirewallParts& parts, std::int64_t now) {
  if (!parts.store) return std::nullopt;
  auto stored = core::get_config(*parts.store, kUacDeclinedKey);
  // A failed read and a missing entry both count as no refusal, so the user gets asked.
  if (!stored || !*stored) return std::nullopt;
  const auto declined = parse_declined_at(**stored);
  // At exactly 604800 s the quiet period is over. With 7200 s elapsed the result is 2; with 3599 s
  // it is 0, which still holds a value and so still blocks the question.
  if (!declined || now - *declined >= kQuietSeconds) return std::nullopt;
  return (now - *declined) / 3600;
}

p2p::BoxFuture<bool> rule_present(const FirewallParts& parts, const std::filesystem::path& program) {
  // The job owns its path and a share of the platform, so it does not lean on the caller's
  // variables while it runs elsewhere.
  return parts.run_blocking([platform = parts.platform, program] { return platform->rule_present(program); });
}

}  // namespace

std::optional<std::int64_t> parse_declined_at(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed here and "+12" reads
  // as 12.
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  const auto digits = text.starts_with('-') ? text.substr(1) : text;
  // Turns away "", "+", "-" and also "+-5", which would otherwise read as -5 once the plus is
  // gone.
  if (digits.empty() || (plus && text.starts_with('-'))) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit, so without the end check "12h" would pass as 12. A
  // number too large for 64 bits comes back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

p2p::Task<void> ensure_firewall_rule(FirewallParts parts) {
  const auto program = parts.platform->executable_path();
  if (!program) {
    spdlog::warn("[FIREWALL] current_exe() failed — skipping rule check");
    co_return;
  }
  auto checking = rule_present(parts, *program);
  if (co_await std::move(checking)) {
    spdlog::info("[FIREWALL] Inbound allow rule present for {}", program->string());
    set_status(parts, "ok", "Regla de entrada activa");
    co_return;
  }
  // Taken before the question and the elevation and stored further down, so the quiet period
  // counts from this check.
  const auto checked_at = parts.unix_now();
  if (const auto hours = declined_recently(parts, checked_at)) {
    spdlog::info("[FIREWALL] Rule missing but UAC was declined {}h ago — not asking again yet", *hours);
    set_status(parts, "fail", kDenied);
    co_return;
  }
  spdlog::info("[FIREWALL] No inbound rule for {} — asking the UI before the UAC", program->string());
  set_status(parts, "pending", "Esperando tu permiso...");
  // The question is opened before the event goes out, so a quick reply cannot come ahead of it.
  auto answer = parts.consent->ask();
  if (parts.emit) parts.emit("firewall-consent-requested", "null");
  const auto accepted = co_await std::move(answer);
  // No answer and a plain no end alike, and nothing is stored: the quiet period begins only after
  // an elevation that left the rule missing.
  if (!accepted || !*accepted) {
    spdlog::info("[FIREWALL] Consentimiento pospuesto — se volverá a pedir al arrancar");
    set_status(parts, "pending", "Pendiente de tu permiso — se pedirá al arrancar");
    co_return;
  }
  set_status(parts, "pending", "Pidiendo permiso (UAC)...");
  auto creating = parts.run_blocking([platform = parts.platform, path = *program] {
    platform->create_rule_elevated(path);
    // Only satisfies the bool that `run_blocking` expects; it says nothing about whether the rule
    // was created.
    return true;
  });
  (void)co_await std::move(creating);
  auto rechecking = rule_present(parts, *program);
  if (co_await std::move(rechecking)) {
    spdlog::info("[FIREWALL] Inbound rule created for {}", program->string());
    set_status(parts, "ok", "Regla de entrada creada");
    co_return;
  }
  spdlog::warn("[FIREWALL] Rule still missing after elevation (declined or failed)");
  if (parts.store) (void)core::set_config(*parts.store, kUacDeclinedKey, std::to_string(checked_at));
  set_status(parts, "fail", kDenied);
}

}  // namespace corvetail::app::firewall
