/*
 * Wraps SQLite's default VFS so that a test can hold one write to a main database file. open()
 * lays our record in front of the default VFS's own file and gives SQLite a method table that
 * forwards its calls, with write() passing through stall_if_armed() first. The test's thread and
 * the writing thread meet over one mutex and one condition variable: arm() has to come before the
 * write, and release() ends the wait.
 */
#include "tests/core/store/sqlite/stalling_vfs.hpp"

#include <cstdlib>
#include <new>

namespace corvetail::testing {

namespace {

// Our part of an open file, with the default VFS's own file right behind it.
struct File {
  // Must stay first: SQLite knows the file only as a sqlite3_file pointer, which the callbacks
  // cast back to File.
  sqlite3_file base;
  StallingVfs* owner;
  bool main_database;

  // The default VFS's file starts right after this struct, in the extra room that szOsFile asks
  // for.
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// Every file method but the write goes straight to the default VFS's file.
sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real(); }

const sqlite3_io_methods* methods_of(sqlite3_file* file) { return real(file)->pMethods; }

sqlite3_io_methods forwarding_methods() {
  sqlite3_io_methods m{};
  // SQLite uses the xShm methods, which WAL relies on, from version 2 on, and xFetch and xUnfetch
  // from version 3.
  m.iVersion = 3;
  m.xClose = [](sqlite3_file* f) { return methods_of(f)->xClose(real(f)); };
  m.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return methods_of(f)->xRead(real(f), data, amount, offset);
  };
  m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) { return methods_of(f)->xTruncate(real(f), size); };
  m.xSync = [](sqlite3_file* f, int flags) { return methods_of(f)->xSync(real(f), flags); };
  m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) { return methods_of(f)->xFileSize(real(f), size); };
  m.xLock = [](sqlite3_file* f, int level) { return methods_of(f)->xLock(real(f), level); };
  m.xUnlock = [](sqlite3_file* f, int level) { return methods_of(f)->xUnlock(real(f), level); };
  m.xCheckReservedLock = [](sqlite3_file* f, int* out) { return methods_of(f)->xCheckReservedLock(real(f), out); };
  m.xFileControl = [](sqlite3_file* f, int op, void* arg) { return methods_of(f)->xFileControl(real(f), op, arg); };
  m.xSectorSize = [](sqlite3_file* f) { return methods_of(f)->xSectorSize(real(f)); };
  m.xDeviceCharacteristics = [](sqlite3_file* f) { return methods_of(f)->xDeviceCharacteristics(real(f)); };
  m.xShmMap = [](sqlite3_file* f, int page, int page_size, int extend, void volatile** out) {
    return methods_of(f)->xShmMap(real(f), page, page_size, extend, out);
  };
  m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    return methods_of(f)->xShmLock(real(f), offset, n, flags);
  };
  m.xShmBarrier = [](sqlite3_file* f) { methods_of(f)->xShmBarrier(real(f)); };
  m.xShmUnmap = [](sqlite3_file* f, int remove) { return methods_of(f)->xShmUnmap(real(f), remove); };
  m.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return methods_of(f)->xFetch(real(f), offset, amount, out);
  };
  m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return methods_of(f)->xUnfetch(real(f), offset, page);
  };
  return m;
}

sqlite3_vfs* default_vfs() {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) std::abort();
  return vfs;
}

}  // namespace

// real_ is declared before vfs_, so it is already set when the copy reads it. Callbacks not
// replaced in the body remain the default VFS's own functions.
StallingVfs::StallingVfs() : real_(default_vfs()), vfs_(*real_), methods_(forwarding_methods()) {
  methods_.xWrite = &StallingVfs::write;
  vfs_.pNext = nullptr;
  vfs_.zName = "corvetail-test-stalling";
  // SQLite allocates this many bytes per file before it calls xOpen, so both records fit back to
  // back.
  vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
  vfs_.pAppData = this;
  vfs_.xOpen = &StallingVfs::open;
  // The path methods of the default VFS are given the VFS they belong to.
  vfs_.xDelete = [](sqlite3_vfs* v, const char* name, int sync) {
    auto* real_vfs = static_cast<StallingVfs*>(v->pAppData)->real_;
    return real_vfs->xDelete(real_vfs, name, sync);
  };
  vfs_.xAccess = [](sqlite3_vfs* v, const char* name, int flags, int* out) {
    auto* real_vfs = static_cast<StallingVfs*>(v->pAppData)->real_;
    return real_vfs->xAccess(real_vfs, name, flags, out);
  };
  vfs_.xFullPathname = [](sqlite3_vfs* v, const char* name, int size, char* out) {
    auto* real_vfs = static_cast<StallingVfs*>(v->pAppData)->real_;
    return real_vfs->xFullPathname(real_vfs, name, size, out);
  };
  if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) std::abort();
}

StallingVfs::~StallingVfs() {
  release();
  sqlite3_vfs_unregister(&vfs_);
  // Registering a VFS that is already registered just makes it the default again.
  sqlite3_vfs_register(real_, 1);
}

void StallingVfs::arm() {
  std::lock_guard lock(mutex_);
  armed_ = true;
}

std::optional<std::thread::id> StallingVfs::wait_until_stalled(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so a write already held is reported at once. The id
  // stays set after release().
  changed_.wait_for(lock, bound, [this] { return stalled_.has_value(); });
  return stalled_;
}

void StallingVfs::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

int StallingVfs::open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  auto* self = static_cast<StallingVfs*>(vfs->pAppData);
  auto* ours = new (file) File{{nullptr}, self, (flags & SQLITE_OPEN_MAIN_DB) != 0};
  const int rc = self->real_->xOpen(self->real_, name, ours->real(), flags, out_flags);
  // A file the default VFS failed to open is never closed: it must have no methods.
  ours->base.pMethods = ours->real()->pMethods != nullptr ? &self->methods_ : nullptr;
  return rc;
}

int StallingVfs::write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* ours = reinterpret_cast<File*>(file);
  // Logs and journals are opened without SQLITE_OPEN_MAIN_DB, so their writes never stall.
  if (ours->main_database) ours->owner->stall_if_armed();
  return ours->real()->pMethods->xWrite(ours->real(), data, amount, offset);
}

void StallingVfs::stall_if_armed() {
  std::unique_lock lock(mutex_);
  // stalled_ is never cleared, so at most one write is held in the object's life, even if arm() is
  // called again.
  if (!armed_ || stalled_) return;
  stalled_ = std::this_thread::get_id();
  changed_.notify_all();
  // Waiting gives up the mutex, which release() needs. If release() came before this write,
  // released_ is already true and the write goes on at once.
  changed_.wait(lock, [this] { return released_; });
}

}  // namespace corvetail::testing
