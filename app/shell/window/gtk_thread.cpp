#include "app/shell/window/gtk_thread.hpp"

#include <glib.h>

namespace corvetail::app {

void on_gtk_thread(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace corvetail::app
