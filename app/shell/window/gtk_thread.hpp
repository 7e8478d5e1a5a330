#pragma once
// GTK and WebKit may be touched only on the thread that runs their main loop (the program's
// main thread). Work that starts elsewhere (a command's answer, an event) is posted there.
#include <functional>

namespace corvetail::app {

/// Runs `job` on the GTK main loop's next turn; safe from any thread.
void on_gtk_thread(std::function<void()> job);

}  // namespace corvetail::app
