#pragma once
// StatementHook: runs `on_statement` once, the first time a statement of any of the store's
// readers whose SQL holds `needle` starts (`SQLITE_TRACE_STMT`) or has run (`SQLITE_TRACE_PROFILE`)
// while the hook is armed: what it does lands in the middle of a reader's work.
//
//   StatementHook hook(*store, SQLITE_TRACE_STMT, "group_keys");
//   hook.on_statement = [&] { write_meanwhile(); };
//   hook.armed = true;
#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::testing {

class StatementHook {
 public:
  StatementHook(core::SqliteStore& store, unsigned event, std::string needle)
      : store_(store), needle_(std::move(needle)) {
    trace(event);
  }
  ~StatementHook() { trace(0); }
  StatementHook(const StatementHook&) = delete;
  StatementHook& operator=(const StatementHook&) = delete;

  std::function<void()> on_statement;
  std::atomic<bool> armed{false};

 private:
  void trace(unsigned event) {
    std::vector<core::ReadGuard> readers;
    for (std::size_t i = 0; i < store_.reader_count(); ++i) readers.push_back(store_.acquire_read_connection());
    for (const auto& reader : readers) sqlite3_trace_v2(reader->raw(), event, event == 0 ? nullptr : &note, this);
  }
  static int note(unsigned, void* self, void* statement, void*) {
    auto* hook = static_cast<StatementHook*>(self);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql == nullptr || std::string_view(sql).find(hook->needle_) == std::string_view::npos) return 0;
    if (hook->armed.exchange(false)) hook->on_statement();
    return 0;
  }

  core::SqliteStore& store_;
  const std::string needle_;
};

}  // namespace corvetail::testing
