// Closing the window while own files have no copy on a storage node, under a virtual display
// (xvfb-run), with the window's guard wired as the program wires it and the commands answered by
// the real dispatcher: a close nothing could hold closes at once; a held close asks the page,
// whose answer closes the window; and the program's own page, once the last file has its copy,
// closes the window itself.
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/commands/media/media_upkeep_commands.hpp"
#include "app/dispatch/command_dispatcher.hpp"
#include "app/runtime/runtime.hpp"
#include "app/shell/window/webkit_window.hpp"
#include "app/shell/window/window_leave_guard.hpp"
#include "tests/app/dispatch/dispatch_fixture.hpp"
#include "tests/app/shell_window/packed_page.hpp"

namespace corvetail::app {
namespace {

constexpr const char* kPhoto = "bafkreifoto";

// A page that tells the test when the window is on screen (a window closes only once shown, as
// for the user) and when the close prompt is asked for.
const std::string kPage =
    "<!doctype html><meta charset=utf-8><title>Corvetail</title><script src=/assets/app.js></script>";
const std::string kScript = R"(
const post = (message) => window.webkit.messageHandlers.corvetail.postMessage(JSON.stringify(message));
window.__corvetailReply = () => {};
window.__corvetailEvent = (name) => name === 'upload-leave-requested' && post({id: 1, name: 'test:prompt', args: {}});
const ready = () => post({id: 2, name: 'test:ready', args: {}});
if (document.visibilityState === 'visible') ready();
else document.addEventListener('visibilitychange', () => document.visibilityState === 'visible' && ready(), {once: true});
)";
const testing::PackedPage kPacked(kPage, kScript);

// The window's run with a bound: true when the window closed, false when 60 s passed first.
bool run_until_closed(WebkitWindow& window) {
  bool timed_out = false;
  const guint limit = g_timeout_add_seconds(60, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    WebkitWindow::quit();
    return G_SOURCE_REMOVE;
  }, &timed_out);
  window.run();
  if (!timed_out) g_source_remove(limit);
  return !timed_out;
}

// A fresh node's state with the commands of the prompt behind a real dispatcher.
class WindowCloseTest : public ::testing::Test {
 protected:
  struct Node {
    CommandEnv env = testing::test_env();
    std::shared_ptr<CommandDispatcher> dispatcher;
  };
  std::unique_ptr<Node> fresh_node() {
    auto node = std::make_unique<Node>();
    const std::span<const CommandEntry> tables[1] = {media_upkeep_commands()};
    node->dispatcher = std::make_shared<CommandDispatcher>(node->env, runtime.io(), tables);
    return node;
  }
  static void track_photo(Node& node) {
    node.env.state.network_uploads->track_upload(kPhoto, "image/jpeg", 2'621'440, 1'700'000'000'000);
  }
  static void know_storage_node(Node& node) {
    node.env.state.discovery.lethe_registry->use([](swarm_task::LetheRegistry& registry) {
      registry.upsert({.peer_id = p2p::PeerId::random()}, 0);
    });
  }
  /// What the upkeep would show of the photo and tell the page.
  static void show(Node& node, std::uint32_t rev, const std::string& state,
                   const std::shared_ptr<InterfaceEvents>& events) {
    UploadsSnapshot snapshot;
    snapshot.rev = rev;
    const std::uint64_t confirmed = state == "confirmed" ? 2'621'440 : 0;
    snapshot.items = {{kPhoto, "image/jpeg", 2'621'440, confirmed, state, 1'700'000'000'000, 0}};
    node.env.state.uploads_snapshot->set(snapshot);
    if (events) events->emit("network-uploads", to_json(snapshot));
  }
  static void answer_prompt(Node& node, const char* step) {
    auto [invocation, answered] =
        testing::invocation_of("upload_leave", nlohmann::json{{"step", step}}.dump().c_str());
    node.dispatcher->dispatch_or_reject(std::move(invocation));
  }

  Runtime runtime{2};
};

TEST_F(WindowCloseTest, OnlyACopyAKnownNodeCouldConfirmHoldsTheClose) {
  const struct {
    const char* what;
    bool photo_pending;
    bool node_known;
    int prompts;  // a held close is answered "close" by the test
  } cases[] = {
      {"a sent photo that no storage node known could confirm", true, false, 0},
      {"a storage node known and nothing pending", false, true, 0},
      {"a sent photo and a storage node known", true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto node = fresh_node();
    if (c.photo_pending) track_photo(*node);
    if (c.node_known) know_storage_node(*node);
    auto window = WebkitWindow::open({kPacked.assets(), testing::kPagePolicy});
    ASSERT_TRUE(window) << window.error() << " (the window test runs under xvfb-run)";
    WindowLeaveGuard leave_guard(**window, node->env.state.leave_guard, (*window)->events());
    int prompts = 0;
    (*window)->set_calls([&, open = window->get()](Invocation& invocation) {
      if (invocation.name == "test:ready") open->request_close();
      if (invocation.name == "test:prompt" && ++prompts == 1) answer_prompt(*node, "close");
      return true;
    });
    EXPECT_TRUE(run_until_closed(**window)) << "the window was still open after 60 s";
    EXPECT_EQ(prompts, c.prompts);
  }
}

// The program's own page in the window: the held close raises its prompt, which says it is
// shown; once the upkeep shows the photo confirmed the prompt closes the window itself.
TEST_F(WindowCloseTest, TheProgramsPromptClosesTheWindowOnceTheLastCopyIsConfirmed) {
  auto node = fresh_node();
  track_photo(*node);
  know_storage_node(*node);
  show(*node, 1, "waiting", nullptr);
  auto window = WebkitWindow::open({ui::embedded_assets(), std::string(ui::content_security_policy())});
  ASSERT_TRUE(window) << window.error() << " (the window test runs under xvfb-run)";
  const auto events = (*window)->events();
  WindowLeaveGuard leave_guard(**window, node->env.state.leave_guard, events);
  std::vector<std::string> asked;  // on the window's thread only
  bool page_ready = false;
  (*window)->set_calls([&, open = window->get()](Invocation& invocation) {
    const std::string& name = invocation.name;
    if (name == "upload_leave") asked.push_back("upload_leave " + invocation.payload->value("step", ""));
    if (name == "plugin:window:close") asked.push_back(name);
    if (name == "upload_leave" && invocation.payload->value("step", "") == "shown") {
      // The node confirms the photo's copy: the guard's table lets go of it, the page is told.
      node->env.state.network_uploads->untrack_upload(kPhoto);
      show(*node, 2, "confirmed", events);
    }
    if (name == "upload_leave" || name == "get_network_uploads") {
      const bool first_snapshot = name == "get_network_uploads" && !std::exchange(page_ready, true);
      node->dispatcher->dispatch_command(invocation);
      // The page asks for the snapshot once it listens to everything the close involves.
      if (first_snapshot) open->request_close();
      return true;
    }
    if (name.starts_with("plugin:") && open->serve_window_plugin(invocation)) return true;
    invocation.respond(name.starts_with("plugin:") ? null_answer() : command_failure("no está en esta prueba"));
    return true;
  });
  EXPECT_TRUE(run_until_closed(**window)) << "the window was still open after 60 s; the page asked "
                                            << ::testing::PrintToString(asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"upload_leave shown", "plugin:window:close"}));
}

}  // namespace
}  // namespace corvetail::app
