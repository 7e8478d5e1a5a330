// The page's file dialogs, answered with paths:
//   "plugin:dialog:open" {multiple?, directory?, title?, filters?: [{name, extensions: [...]}]}
//       -> a path, a list of paths when `multiple`, or null when cancelled;
//   "plugin:dialog:save" {title?, defaultPath?} -> the chosen path or null.
// The desktop's own chooser (a portal under sandboxes) opens over the window, never blocking it.
#include <nlohmann/json.hpp>

#include "app/shell/window/webkit_window_impl.hpp"

namespace corvetail::app {
namespace {

// What a dialog needs until the person answers. It lives on the heap because show returns while
// the dialog is still open; on_response deletes it.
struct PendingDialog {
  GtkFileChooserNative* dialog;
  Responder respond;
  bool multiple;
  std::function<void(const std::string&)> hand_over;  // set for the open dialog only
};

// A value of the wrong type is treated like a missing one, so a malformed call gets the fallback
// rather than an exception.
std::string text_arg(const nlohmann::json& args, const char* key, std::string fallback) {
  return args.contains(key) && args[key].is_string() ? args[key].get<std::string>() : fallback;
}

bool flag_arg(const nlohmann::json& args, const char* key) {
  return args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// The caller of gtk_file_chooser_get_filenames owns both the list and its strings. Each name is
// copied into the JSON array before it is freed, and the list itself goes last.
nlohmann::json chosen_paths(GtkFileChooser* chooser) {
  nlohmann::json paths = nlohmann::json::array();
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item; item = item->next) {
    paths.push_back(static_cast<const char*>(item->data));
    g_free(item->data);
  }
  g_slist_free(files);
  return paths;
}

// Ends the dialog's life: it answers the call, then releases the dialog and the pending record, so
// neither may be used afterwards. Any response other than accept leaves the answer null.
void on_response(GtkNativeDialog*, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  nlohmann::json answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    auto paths = chosen_paths(GTK_FILE_CHOOSER(pending->dialog));
    // The paths are handed over before the answer is sent, so the page does not learn of a path
    // ahead of hand_over.
    if (pending->hand_over) {
      for (const auto& path : paths) pending->hand_over(path.get<std::string>());
    }
    // The shape follows the request, not the number of files: one file chosen with multiple set
    // still gives a list of one.
    if (pending->multiple) {
      answer = std::move(paths);
    } else if (!paths.empty()) {
      answer = paths[0];
    }
  }
  // File names on Linux may hold bytes that are not UTF-8; the strict handler would throw here,
  // inside a GTK callback.
  pending->respond(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  g_object_unref(pending->dialog);
  delete pending;
}

// Entries without an extensions array are skipped and the rest still apply. An extension comes
// without its dot: "png" becomes the pattern "*.png".
void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  if (!args.contains("filters") || !args["filters"].is_array()) return;
  for (const auto& entry : args["filters"]) {
    if (!entry.is_object() || !entry.contains("extensions") || !entry["extensions"].is_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(entry, "name", "Archivos").c_str());
    for (const auto& extension : entry["extensions"]) {
      if (extension.is_string()) gtk_file_filter_add_pattern(filter, ("*." + extension.get<std::string>()).c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void show(WebkitWindow::Impl& impl, GtkFileChooserAction action, const char* accept, const nlohmann::json& args,
          Responder respond) {
  // Folder and save dialogs ignore the multiple flag and answer with a single path.
  const bool multiple = action == GTK_FILE_CHOOSER_ACTION_OPEN && flag_arg(args, "multiple");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(text_arg(args, "title", "Corvetail").c_str(), GTK_WINDOW(impl.window), action,
                                  accept, "_Cancelar");
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    const std::string suggested = text_arg(args, "defaultPath", "");
    if (!suggested.empty()) {
      gchar* folder = g_path_get_dirname(suggested.c_str());
      gchar* name = g_path_get_basename(suggested.c_str());
      // "/home/ana/notes.txt" opens in "/home/ana" with "notes.txt" filled in. A bare "notes.txt"
      // has the dirname ".", so only the name is suggested and the chooser keeps its own folder.
      if (g_path_is_absolute(suggested.c_str())) gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(folder);
      g_free(name);
    }
  }
  add_filters(chooser, args);
  // A save gets no hand_over, so its path goes only into the answer.
  auto* pending = new PendingDialog{dialog, std::move(respond), multiple,
                                    action == GTK_FILE_CHOOSER_ACTION_SAVE ? nullptr : impl.page.hand_over};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  // Returns at once; on_response runs later from the main loop, which is why args is not kept in
  // the pending record.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

bool serve_file_dialog(WebkitWindow::Impl& impl, Invocation& invocation) {
  const bool open = invocation.name == "plugin:dialog:open";
  // Leaves the invocation untouched for other names. For the two dialogs the responder is moved
  // out, so the caller must not answer after true.
  if (!open && invocation.name != "plugin:dialog:save") return false;
  const nlohmann::json& args = *invocation.payload;
  if (!open) {
    show(impl, GTK_FILE_CHOOSER_ACTION_SAVE, "_Guardar", args, std::move(invocation.respond));
  } else {
    const auto action = flag_arg(args, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    show(impl, action, "_Abrir", args, std::move(invocation.respond));
  }
  return true;
}

}  // namespace corvetail::app
