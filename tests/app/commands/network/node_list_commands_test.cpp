// The node-list commands over a real account folder, and `connect_to_node` against a stand-in
// network task that answers each dial as the test tells it.
#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "app/commands/network/dial_target.hpp"
#include "app/commands/network/network_command_bodies.hpp"
#include "app/commands/network/node_list_file.hpp"
#include "app/content_filter/named_nerves.hpp"
#include "app/downloads/download_parts.hpp"
#include "app/node_lists/bootstrap_list.hpp"
#include "app/node_lists/node_files.hpp"
#include "app/periodic_tasks/node_list_check.hpp"
#include "tests/app/commands/identity/command_fixture.hpp"
#include "tests/p2p/core/log_capture.hpp"

namespace corvetail::app {
namespace {

using nlohmann::json;

// Binary mode keeps carriage returns and invalid bytes as they are in the file. A file that cannot
// be opened reads as empty text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the text is flushed before the next
// command reads the file.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// Answers every dial with `outcome` and keeps the dialled addresses.
class DialingNetworkTask {
 public:
  // One outcome serves every dial. try_recv with a short sleep lets the loop see stop_ while the
  // queue is empty.
  DialingNetworkTask(p2p::Receiver<SwarmCommand> commands, Result<void> outcome)
      : thread_([this, commands = std::move(commands), outcome = std::move(outcome)]() mutable {
          while (!stop_) {
            auto command = commands.try_recv();
            if (!command) {
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
              continue;
            }
            if (auto* dial = std::get_if<command::Dial>(&command->value)) {
              {
                // The lock covers the list, which the test thread reads through dialled(). The
                // address is stored before the reply goes out, so once connect_to_node has its
                // answer the dial is already in the list.
                std::lock_guard lock(mutex_);
                dialled_.push_back(dial->address.to_string());
              }
              if (dial->reply) dial->reply->send(outcome);
            }
          }
        }) {}
  ~DialingNetworkTask() {
    stop_ = true;
    thread_.join();
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<std::string> dialled() {
    std::lock_guard lock(mutex_);
    return dialled_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> dialled_;
  // Last member, so the flag, the mutex and the list exist before the loop uses them.
  std::thread thread_;
};

class NodeListCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override { start_account(); }

  // Installs a new env whose command queue ends in a DialingNetworkTask. SetUp has already started
  // the account, so its account and store cell are saved first and handed to the new state;
  // otherwise the commands would run without them. Call it before the command whose dial is to be
  // answered.
  void dial_answering(Result<void> outcome) {
    auto [tx, rx] = p2p::channel<SwarmCommand>(8);
    auto account = env.state.account;
    auto stores = env.state.store_cell;
    env = CommandEnv{AppState(tx, std::make_shared<p2p::ManualTimerSource>(), downloads::make_download_parts)};
    env.state.account = account;
    env.state.store_cell = stores;
    network.emplace(std::move(rx), std::move(outcome));
  }

  std::filesystem::path nerve_file() const { return account_folder / kNerveNodesFile; }
  std::filesystem::path bootstrap_file() const { return account_folder / kBootstrapNodesFile; }

  std::optional<DialingNetworkTask> network;
};

TEST_F(NodeListCommandsTest, AddingANerveNodeTrimsLogsItsHealthAddressAndKeepsItOnce) {
  struct Case {
    const char* typed;
    const char* stored;
    const char* health;
  };
  // The stored text is only trimmed and keeps its final slash. The health address is derived from
  // it: the slash is dropped, the http scheme is put in front when none was typed, and /health is
  // appended.
  const Case cases[] = {
      {"  http://10.0.0.5:8080/  ", "http://10.0.0.5:8080/", "http://10.0.0.5:8080/health"},
      {"10.0.0.6:8080", "10.0.0.6:8080", "http://10.0.0.6:8080/health"},
  };
  for (const auto& c : cases) {
    p2p::testing::LogCapture log;
    // The second round gets the same answer but adds no line, as the file text below shows.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(answer_json(add_nerve_node, {{"address", c.typed}}), json(c.stored)) << c.typed;
    }
    EXPECT_TRUE(!log.lines_with(std::string("Testing nerve connection: ") + c.health).empty()) << c.typed;
  }
  EXPECT_EQ(read_text(nerve_file()), "http://10.0.0.5:8080/\n10.0.0.6:8080");
  EXPECT_EQ(answer_json(get_nerve_nodes), json({"http://10.0.0.5:8080/", "10.0.0.6:8080"}));
  EXPECT_EQ(call(add_nerve_node, {{"address", " \t "}}), CommandAnswer(command_failure("Direccion vacia")));
}

// The node's discovery writes into the same file: only what the user adds here is named, and
// the blocklist asks only the named ones (or https ones).
TEST_F(NodeListCommandsTest, TheNervesTheUserAddsAreNamedUntilRemoved) {
  write_text(nerve_file(), "http://203.0.113.9:8080");  // written by discovery
  answer_json(add_nerve_node, {{"address", " 10.0.0.6:8080 "}});
  answer_json(add_nerve_node, {{"address", "http://10.0.0.5:8080/"}});
  auto store = env.state.store_cell->get();
  ASSERT_TRUE(store);
  // The address written straight into the file is absent here, though it is in the node list; the
  // names are kept in the store, in their trimmed form.
  EXPECT_EQ(named_nerves(*store), (std::set<std::string>{"10.0.0.6:8080", "http://10.0.0.5:8080/"}));
  EXPECT_EQ(answer_json(remove_nerve_node, {{"address", "10.0.0.6:8080"}}), json(nullptr));
  // Removal through the command also takes the name out of the store; the other name stays.
  EXPECT_EQ(named_nerves(*store), std::set<std::string>{"http://10.0.0.5:8080/"});
}

TEST_F(NodeListCommandsTest, RemovingRewritesTheListCleanAndTheLastEntryLeavesAnEmptyFile) {
  // Read as the entries a, b, a: blanks and the carriage return are trimmed and the empty line is
  // dropped, while the repeated entry is kept. Even a removal that matches nothing writes this
  // cleaned form back.
  write_text(nerve_file(), "  a  \n\n b\r\na\n");
  EXPECT_EQ(answer_json(remove_nerve_node, {{"address", "absent"}}), json(nullptr));
  EXPECT_EQ(read_text(nerve_file()), "a\nb\na");
  // Both copies of a go at once.
  EXPECT_EQ(answer_json(remove_nerve_node, {{"address", "a"}}), json(nullptr));
  EXPECT_EQ(read_text(nerve_file()), "b");
  // Exact texts: a blank around the address matches nothing.
  EXPECT_EQ(answer_json(remove_nerve_node, {{"address", " b"}}), json(nullptr));
  EXPECT_EQ(read_text(nerve_file()), "b");
  EXPECT_EQ(answer_json(remove_nerve_node, {{"address", "b"}}), json(nullptr));
  EXPECT_EQ(read_text(nerve_file()), "");
  EXPECT_EQ(answer_json(get_nerve_nodes), json::array());

  write_text(bootstrap_file(), "/ip4/1.2.3.4/tcp/4001\n/ip4/5.6.7.8/tcp/4001\n");
  EXPECT_EQ(answer_json(remove_bootstrap_node, {{"address", "/ip4/1.2.3.4/tcp/4001"}}), json(nullptr));
  EXPECT_EQ(answer_json(get_bootstrap_nodes), json({"/ip4/5.6.7.8/tcp/4001"}));
}

// A list that cannot be read as text is neither shown nor replaced.
TEST_F(NodeListCommandsTest, AListThatIsNotTextIsLeftAsItIs) {
  // The bytes ff fe are not valid UTF-8, so the whole list counts as unreadable, including its
  // good first line. Adding and removing still answer as usual; the byte-for-byte comparison at
  // the end shows that the file did not change.
  const std::string broken = "10.0.0.1:8080\n\xff\xfe\n";
  write_text(nerve_file(), broken);
  EXPECT_EQ(answer_json(get_nerve_nodes), json::array());
  EXPECT_EQ(answer_json(add_nerve_node, {{"address", "10.0.0.2:8080"}}), json("10.0.0.2:8080"));
  EXPECT_EQ(answer_json(remove_nerve_node, {{"address", "10.0.0.1:8080"}}), json(nullptr));
  EXPECT_EQ(read_text(nerve_file()), broken);
}

TEST_F(NodeListCommandsTest, ConcurrentAddsAndRemovesAllHold) {
  std::vector<std::string> initial;
  for (int i = 0; i < 40; ++i) initial.push_back("old-" + std::to_string(i));
  write_lines(nerve_file(), initial, false);
  // Both threads edit the same file. If one edit worked from a list read before the other's write,
  // it would overwrite that change: a new entry would be missing or a removed old one would come
  // back.
  std::thread adder([&] {
    for (int i = 0; i < 40; ++i) {
      edit_node_list(nerve_file(), [i](std::vector<std::string>& entries) {
        entries.push_back("new-" + std::to_string(i));
        return true;
      });
    }
  });
  std::thread remover([&] {
    for (int i = 0; i < 40; ++i) {
      edit_node_list(nerve_file(), [i](std::vector<std::string>& entries) {
        std::erase(entries, "old-" + std::to_string(i));
        return true;
      });
    }
  });
  adder.join();
  remover.join();
  const auto entries = read_node_list(nerve_file());
  // 40 old entries minus 40 removed plus 40 added leaves 40; with every new entry found below, no
  // old one can remain.
  ASSERT_EQ(entries.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_NE(std::find(entries.begin(), entries.end(), "new-" + std::to_string(i)), entries.end()) << i;
  }
}

TEST_F(NodeListCommandsTest, VolunteerSwitchIsOnlyStored) {
  p2p::testing::LogCapture log;
  EXPECT_EQ(answer_json(toggle_bootstrap_volunteer, {{"enabled", true}}), json(nullptr));
  // The switch is kept as the word true or false under one key, and the second call overwrites the
  // first.
  EXPECT_EQ(setting("bootstrap:volunteer"), "true");
  EXPECT_EQ(answer_json(toggle_bootstrap_volunteer, {{"enabled", false}}), json(nullptr));
  EXPECT_EQ(setting("bootstrap:volunteer"), "false");
  EXPECT_TRUE(!log.lines_with("Bootstrap volunteer toggled: false").empty());
}

// What a typed address dials and what the bootstrap list remembers; the resolver is a table.
TEST(DialTargetTest, TypedAddressesBecomeMultiaddressesOrTheirSentence) {
  std::vector<std::string> resolved;
  const ResolveHost resolve = [&resolved](const std::string& host, const std::string&) -> tl::expected<std::vector<std::string>, std::string> {
    resolved.push_back(host);
    if (host == "nodo.example") return std::vector<std::string>{"2001:db8::1", "192.0.2.7", "192.0.2.8"};
    if (host == "solo6.example") return std::vector<std::string>{"2001:db8::2"};
    return tl::unexpected(std::string("ese nombre no existe"));
  };
  const std::string how = " Escríbela como IP:puerto (por ejemplo 1.2.3.4:4001), un nombre o una multiaddr.";
  const std::string example = " Escribe una como /ip4/1.2.3.4/tcp/4001, o la IP y el puerto (1.2.3.4:4001).";
  struct Case {
    std::string typed;
    std::string dialled;     // empty: refused
    std::string remembered;  // or the whole sentence when refused
  };
  // A leading slash selects the multiaddress form, which is remembered without its final slash.
  // Other text loses its schemes and final slash, splits at colons into host and port, ignores
  // what follows the port and takes 4001 when none is given. A name is remembered as a name, not
  // as the address it resolved to. 70000 fails because ports end at 65535.
  const Case cases[] = {
      {"1.2.3.4", "/ip4/1.2.3.4/tcp/4001", "1.2.3.4:4001"},
      {" http://https://1.2.3.4:5000/ ", "/ip4/1.2.3.4/tcp/5000", "1.2.3.4:5000"},
      {"/ip4/1.2.3.4/tcp/4001/", "/ip4/1.2.3.4/tcp/4001", "/ip4/1.2.3.4/tcp/4001"},
      {"nodo.example:7000:extra", "/ip4/192.0.2.7/tcp/7000", "nodo.example:7000"},
      {"/nada/1", "", "Multiaddr invalido: «nada» no es un protocolo que el programa conozca." + example},
      {"/ip4/1.2.3.4/tcp/puerto", "", "Multiaddr invalido: uno de sus valores no se puede leer (una IP, un puerto o un identificador mal escrito)." + example},
      {"/ip4/1.2.3.4/tcp", "", "Multiaddr invalido: falta un valor detrás de un protocolo (por ejemplo, el puerto detrás de /tcp/)." + example},
      {"1.2.3.4:puerto", "", "Direccion invalida: el puerto «puerto» no es un número del 1 al 65535." + how},
      {"1.2.3.4:70000", "", "Direccion invalida: el puerto «70000» no es un número del 1 al 65535." + how},
      {"1.2.3.4:", "", "Direccion invalida: falta el puerto detrás de los dos puntos." + how},
      {"nadie.example:puerto", "", "Direccion invalida: el puerto «puerto» no es un número del 1 al 65535." + how},
      {"solo6.example", "", "No se encontro IPv4 para 'solo6.example'"},
      {"nadie.example", "", "No se pudo resolver 'nadie.example': ese nombre no existe."},
  };
  for (const auto& c : cases) {
    const auto target = dial_target(c.typed, resolve);
    if (c.dialled.empty()) {
      ASSERT_FALSE(target) << c.typed;
      EXPECT_EQ(target.error(), c.remembered) << c.typed;
      continue;
    }
    ASSERT_TRUE(target) << c.typed << ": " << target.error();
    EXPECT_EQ(target->address.to_string(), c.dialled) << c.typed;
    EXPECT_EQ(target->remembered, c.remembered) << c.typed;
  }
  // A mistyped port is said as such, not as a name the resolver does not know.
  EXPECT_EQ(resolved, (std::vector<std::string>{"nodo.example", "solo6.example", "nadie.example"}));
}

// The resolver's own texts are English ("Name or service not known"); what reaches the person
// says what to do.
TEST(DialTargetTest, TheResolversFailuresReadInSpanish) {
  // The texts fit the slot after the colon in dial_target's sentence, which adds its own full
  // stop: they have no capital and no final stop.
  const std::pair<int, std::string> cases[] = {
      {EAI_NONAME, "ese nombre no existe o no tiene dirección; revisa cómo está escrito o escribe la IP"},
      {EAI_AGAIN, "el servidor de nombres no contesta; comprueba la conexión a internet o escribe la IP"},
      {EAI_MEMORY, "el sistema no pudo buscar ese nombre; escribe la IP en su lugar"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(resolver_failure_text(code), text) << gai_strerror(code);
}

TEST_F(NodeListCommandsTest, AnAcceptedDialIsRememberedOnce) {
  // An empty Result<void> is success, so every dial is accepted.
  dial_answering({});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(answer_json(connect_to_node, {{"address", "127.0.0.1:4101"}}), json("127.0.0.1:4101"));
  }
  // The repeat is dialled again; only the list entry is not repeated.
  EXPECT_EQ(network->dialled(), (std::vector<std::string>{"/ip4/127.0.0.1/tcp/4101", "/ip4/127.0.0.1/tcp/4101"}));
  EXPECT_EQ(read_text(bootstrap_file()), "127.0.0.1:4101");
}

TEST_F(NodeListCommandsTest, ARefusedDialLeavesTheListAlone) {
  dial_answering(tl::unexpected(Error{"ya conectado o marcándose"}));
  EXPECT_EQ(call(connect_to_node, {{"address", "127.0.0.1:4101"}}),
            CommandAnswer(command_failure("Error al conectar: ya conectado o marcándose")));
  // The address is remembered only after an accepted dial, so here the file is not even created.
  EXPECT_FALSE(std::filesystem::exists(bootstrap_file()));
  // rfind with position 0 tests for a prefix; DialTargetTest covers the full sentences.
  EXPECT_EQ(call(connect_to_node, {{"address", "/nada"}}).error().rfind("Multiaddr invalido: ", 0), 0u);
}

}  // namespace
}  // namespace corvetail::app
