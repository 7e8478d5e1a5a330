#include "app/shell/window/webkit_window.hpp"

#include <glib-unix.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "app/desktop/system_opener.hpp"
#include "app/program/main_window_show.hpp"
#include "app/shell/page_scripts.hpp"
#include "app/shell/stop_signals.hpp"
#include "app/shell/ui_assets.hpp"
#include "app/shell/window/gtk_thread.hpp"
#include "app/shell/window/webkit_window_impl.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kScheme = "corvetail";
constexpr const char* kPageAddress = "corvetail://app/index.html";
constexpr const char* kPageOrigin = "corvetail://app/";

// The scheme is registered once per process with WebKit's shared context; it serves the page
// of the window open now.
std::weak_ptr<WebkitWindow::Impl> scheme_owner;
bool scheme_registered = false;

// Signal handlers hold the window's state through a reference of their own, released by GTK
// when the handler goes, so a late signal never reaches freed state.
gpointer hold(const std::shared_ptr<WebkitWindow::Impl>& impl) { return new std::shared_ptr<WebkitWindow::Impl>(impl); }
void release(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WebkitWindow::Impl>*>(data); }
WebkitWindow::Impl& held(gpointer data) { return **static_cast<std::shared_ptr<WebkitWindow::Impl>*>(data); }

template <class Instance, class Handler>
void connect(Instance* instance, const char* signal, Handler handler, const std::shared_ptr<WebkitWindow::Impl>& impl) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), hold(impl), release, GConnectFlags(0));
}

class WindowEvents final : public InterfaceEvents {
 public:
  explicit WindowEvents(std::shared_ptr<WebkitWindow::Impl> impl) : impl_(std::move(impl)) {}
  void emit(std::string_view event, std::string payload_json) override {
    impl_->post([script = event_script(event, payload_json)](WebkitWindow::Impl& impl) { impl.run_script(script); });
  }

 private:
  std::shared_ptr<WebkitWindow::Impl> impl_;
};

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No encontrado");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The page and its files, unpacked (a custom scheme has no content encoding), under the policy.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  auto owner = scheme_owner.lock();
  if (!owner) return finish_not_found(request);
  auto& impl = *owner;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto* asset = find_ui_asset(impl.page.assets, path && *path ? path : "/");
  auto bytes = asset ? unpack_ui_asset(*asset) : std::nullopt;
  if (!bytes) return finish_not_found(request);
  const gsize size = bytes->size();
  GBytes* body = g_bytes_new(bytes->data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.substr(0, mime.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", impl.page.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  held(data).receive(text);
  g_free(text);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  on_page_load(kMainWindowLabel, event == WEBKIT_LOAD_FINISHED);
}

// The view stays on the page: a web link opens in the user's browser, anything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view address = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && address.starts_with(kPageOrigin)) return FALSE;
  if (is_web_address(address) && webkit_navigation_action_is_user_gesture(action)) open_with_system(address);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Dropped files reach the page as paths (a page alone only sees their contents).
void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  gchar** uris = gtk_selection_data_get_uris(selection);
  if (!uris) return;
  nlohmann::json paths = nlohmann::json::array();
  for (gchar** uri = uris; *uri; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      if (held(data).page.hand_over) held(data).page.hand_over(path);
      paths.push_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  const std::string payload = nlohmann::json{{"paths", paths}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  held(data).run_script(event_script(kFileDropEvent, payload));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& impl = held(data);
  spdlog::info("[VENTANA] se pide cerrar la ventana");
  return impl.close_guard && impl.close_guard() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  spdlog::info("[VENTANA] ventana cerrada");
  held(data).closed = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void prefer_dark_theme(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

}  // namespace

void WebkitWindow::Impl::run_script(const std::string& script) {
  if (closed) return;
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void WebkitWindow::Impl::post(std::function<void(Impl&)> job) {
  on_gtk_thread([self = shared_from_this(), job = std::move(job)] {
    if (!self->closed) job(*self);
  });
}

void WebkitWindow::Impl::receive(std::string_view message) {
  nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
    spdlog::warn("[VENTANA] mensaje de la página ilegible ({} bytes)", message.size());
    return;
  }
  const std::string id = call.value("id", nlohmann::json()).dump();
  const nlohmann::json& args = call.contains("args") && call["args"].is_object() ? call["args"] : nlohmann::json::object();
  Invocation invocation{call["name"].get<std::string>(), std::make_shared<const nlohmann::json>(args),
                        [self = shared_from_this(), id](CommandAnswer answer) {
                          self->post([script = reply_script(id, answer)](Impl& impl) { impl.run_script(script); });
                        }};
  if (!calls || !calls(invocation)) run_script(reply_script(id, command_failure(command_not_found(invocation.name))));
}

tl::expected<std::unique_ptr<WebkitWindow>, std::string> WebkitWindow::open(WindowPage page) {
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("GTK no puede abrir la pantalla"));
  prefer_dark_theme(true);
  auto impl = std::make_shared<Impl>();
  impl->page = std::move(page);

  WebKitWebContext* context = webkit_web_context_get_default();
  scheme_owner = impl;
  if (!std::exchange(scheme_registered, true)) {
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), kScheme);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "corvetail");
  connect(content, "script-message-received::corvetail", on_script_message, impl);
  impl->view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  const GdkRGBA dark_background{10 / 255.0, 10 / 255.0, 15 / 255.0, 1.0};
  webkit_web_view_set_background_color(impl->view, &dark_background);
  connect(impl->view, "load-changed", on_load_changed, impl);
  connect(impl->view, "decide-policy", on_decide_policy, impl);
  connect(impl->view, "drag-data-received", on_drag_data_received, impl);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl->window), "Corvetail");
  gtk_window_set_default_size(GTK_WINDOW(impl->window), 1100, 700);
  GdkGeometry minimum{};
  minimum.min_width = 800;
  minimum.min_height = 500;
  gtk_window_set_geometry_hints(GTK_WINDOW(impl->window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  gtk_widget_show(GTK_WIDGET(impl->view));
  connect(impl->window, "delete-event", on_delete_event, impl);
  connect(impl->window, "destroy", on_destroy, impl);
  // Hidden until its page has loaded or the start-up's 4 s have passed, whichever is first.
  impl->showing = register_main_window([weak = std::weak_ptr<Impl>(impl)] {
    if (auto held_impl = weak.lock()) held_impl->post([](Impl& open) { gtk_widget_show(open.window); });
  });
  webkit_web_view_load_uri(impl->view, kPageAddress);
  return std::unique_ptr<WebkitWindow>(new WebkitWindow(std::move(impl)));
}

WebkitWindow::WebkitWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebkitWindow::~WebkitWindow() {
  if (!impl_->closed) gtk_widget_destroy(impl_->window);
  impl_->closed = true;
}

void WebkitWindow::set_calls(CallHandler calls) { impl_->calls = std::move(calls); }

void WebkitWindow::set_close_guard(std::function<bool()> guard) {
  impl_->close_guard = std::move(guard);
}

void WebkitWindow::raise() {
  impl_->post([](Impl& impl) {
    gtk_window_deiconify(GTK_WINDOW(impl.window));
    gtk_window_present(GTK_WINDOW(impl.window));
  });
}

void WebkitWindow::request_close() {
  impl_->post([](Impl& impl) { gtk_window_close(GTK_WINDOW(impl.window)); });
}

std::shared_ptr<InterfaceEvents> WebkitWindow::events() const { return std::make_shared<WindowEvents>(impl_); }

std::function<bool(const std::string&)> WebkitWindow::clipboard() const {
  return [impl = impl_](const std::string& text) {
    impl->post([text](Impl&) { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), -1); });
    return true;
  };
}

bool WebkitWindow::serve_window_plugin(Invocation& invocation) {
  if (invocation.name == "plugin:window:close") {
    // As the user's own close: the close guard is asked.
    request_close();
    invocation.respond(null_answer());
    return true;
  }
  if (invocation.name == "plugin:window:set_theme") {
    const auto& args = *invocation.payload;
    prefer_dark_theme(!(args.contains("theme") && args["theme"] == "light"));
    invocation.respond(null_answer());
    return true;
  }
  return serve_file_dialog(*impl_, invocation);
}

// The stop signals are blocked in every thread (see stop_signals.hpp), so a handler of GLib's
// would never run: the loop watches a descriptor they are read from instead, and a stop signal
// ends it like a closed window. One that arrived before the loop began is still pending then.
void WebkitWindow::run() {
  auto on_stop = [](gint, GIOCondition, gpointer stops) -> gboolean {
    if (static_cast<StopSignalDescriptor*>(stops)->take()) quit();
    return G_SOURCE_CONTINUE;
  };
  StopSignalDescriptor stops;
  const guint watch = stops.fd() < 0 ? 0 : g_unix_fd_add(stops.fd(), G_IO_IN, on_stop, &stops);
  gtk_main();
  if (watch != 0) g_source_remove(watch);
}

void WebkitWindow::quit() {
  on_gtk_thread([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

}  // namespace corvetail::app
