#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/runtime/chunk_buffer_heap.hpp"
#include "app/shell/run_interface.hpp"
#include "app/shell/stop_signals.hpp"
#include "app/startup/startup.hpp"
#include "p2p/util/openssl_config.hpp"

int main(int argc, char** argv) {
  using namespace corvetail::app;
  // Ctrl-C, a polite kill and the program's own restart stop the node. The signals are blocked
  // before any thread starts, so every thread inherits the mask and only the interface's run
  // loop takes them, in a window as in the browser mode (stop_signals.hpp).
  const sigset_t signals = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Likewise OpenSSL's configuration, before a pool thread first uses OpenSSL.
  corvetail::load_openssl_config();
  keep_chunk_buffers_in_heap();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return run(args, std::cout, std::cerr, corvetail::core::DataProtection::for_current_user(),
             [](InterfaceStart& node) { return run_interface(node); });
}
