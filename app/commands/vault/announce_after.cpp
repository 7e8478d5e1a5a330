/*
 * Joins a command's work and the announcements it collected into one future. The work fills the
 * shared list, which is read only after the work is done, and its answer is held back until the
 * announcing ends.
 */
#include "app/commands/vault/announce_after.hpp"

#include <optional>

#include "app/media_send/provider_announcements.hpp"

namespace corvetail::app {

CommandFuture announce_after(SwarmCommandSender tx, ProvideList provide, CommandFuture work) {
  struct Running {
    SwarmCommandSender tx;
    ProvideList provide;
    CommandFuture work;
    std::optional<CommandAnswer> answer{};
    p2p::BoxFuture<void> announcing{};
  };
  return p2p::make_future<CommandAnswer>(
      [s = Running{std::move(tx), std::move(provide), std::move(work)}](p2p::Context& cx) mutable
      -> p2p::Poll<CommandAnswer> {
        if (!s.answer) {
          auto polled = s.work->poll(cx);
          if (polled.is_pending()) return p2p::pending;
          // Kept so that a later poll goes on with the announcements and never polls the finished
          // work again.
          s.answer = polled.take();
          // Announcements go out even when the work failed half way: what it published stays.
          if (!s.provide->empty()) s.announcing = announce_providers(s.tx, std::move(*s.provide));
        }
        // Polled in the same pass that creates it, so that it can arrange its own wake-up. With an
        // empty list it stays null and the answer goes out at once.
        if (s.announcing && s.announcing->poll(cx).is_pending()) return p2p::pending;
        return std::move(*s.answer);
      });
}

}  // namespace corvetail::app
