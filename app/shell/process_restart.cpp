/*
 * Links a restart request to the stop signal through one atomic flag, which start-up reads once
 * the node has stopped.
 */
#include "app/shell/process_restart.hpp"

#include <signal.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace corvetail::app {
namespace {

std::atomic<bool> restart_flag{false};

}  // namespace

void request_restart() {
  // The flag is set before the signal goes out, so whoever the signal wakes already sees it;
  // repeated requests send no second signal.
  if (restart_flag.exchange(true)) return;
  spdlog::info("[VENTANA] reinicio pedido: el nodo se para y vuelve a arrancar");
  ::kill(::getpid(), SIGTERM);
}

bool restart_requested() { return restart_flag.load(); }

void restart_process(const ProgramRestart& restart) {
  const RestartImage image = restart.image();
  sigset_t all;
  sigemptyset(&all);
  sigaddset(&all, SIGINT);
  sigaddset(&all, SIGTERM);
  // The signal mask survives exec, so signals left blocked would stay blocked in the new program.
  pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  image.exec();
  spdlog::error("[VENTANA] no se pudo volver a arrancar: {}", image.startable() ? std::strerror(errno) : "sin ejecutable");
}

}  // namespace corvetail::app
