/*
 * Bridges a blocking job to a future: the pool thread sends the job's answer through a oneshot
 * channel, and the returned future unwraps it, with a failure in place of a missing answer.
 */
#include "app/commands/run_blocking.hpp"

#include <exception>
#include <memory>

#include "app/runtime/runtime.hpp"
#include "p2p/core/oneshot.hpp"

namespace corvetail::app {

p2p::BoxFuture<CommandAnswer> run_blocking(std::function<CommandAnswer()> job) {
  auto [sender, receiver] = p2p::oneshot<CommandAnswer>();
  // A shared pointer can be copied, so the lambda holding the sender stays copyable.
  auto shared_sender = std::make_shared<p2p::OneshotSender<CommandAnswer>>(std::move(sender));
  spawn_blocking([job = std::move(job), shared_sender] {
    try {
      shared_sender->send(job());
    } catch (const std::exception& e) {
      shared_sender->send(command_failure(e.what()));
    }
  });
  return p2p::map_future(p2p::BoxFuture<std::optional<CommandAnswer>>(
                             std::make_unique<p2p::OneshotReceiver<CommandAnswer>>(std::move(receiver))),
                         [](std::optional<CommandAnswer> answer) -> CommandAnswer {
                           if (!answer) return command_failure("La tarea terminó sin respuesta");
                           return std::move(*answer);
                         });
}

}  // namespace corvetail::app
