/*
 * Wraps a pthread so that its name and stack size can be chosen before its body runs. `start`
 * hands the name and body to the new thread in one heap object, and `run_body` applies the name
 * before calling the body. The handle means something only while `started_` is true, and `join`
 * and the moves keep the two in step.
 */
#include "app/runtime/named_thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <utility>

namespace corvetail::app {
namespace {

void* run_body(void* raw) {
  // Takes over the object `start` released, and frees it when the body returns.
  std::unique_ptr<std::pair<std::string, std::function<void()>>> start(
      static_cast<std::pair<std::string, std::function<void()>>*>(raw));
  name_current_thread(start->first);
  start->second();
  return nullptr;
}

}  // namespace

std::string thread_name_for_system(std::string_view name) {
  if (name.size() <= kThreadNameMax) return std::string(name);
  std::size_t cut = kThreadNameMax;
  // Back off continuation bytes so the cut falls on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void name_current_thread(std::string_view name) {
  ::pthread_setname_np(::pthread_self(), thread_name_for_system(name).c_str());
}

std::string current_thread_name() {
  char name[kThreadNameMax + 1] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

// Clearing the source's flag leaves its destructor nothing to join; two joins of one thread are
// undefined.
NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), started_(std::exchange(other.started_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The thread held until now is joined before its handle is overwritten, so this assignment can
    // block until that thread's body ends.
    join();
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

void NamedThread::join() {
  if (!started_) return;
  ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
  started_ = false;
}

Result<NamedThread> NamedThread::start(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) return fail(std::strerror(error));
  if (stack_bytes != 0) {
    if (int error = ::pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
      ::pthread_attr_destroy(&attributes);
      return fail(std::strerror(error));
    }
  }
  auto start = std::make_unique<std::pair<std::string, std::function<void()>>>(std::string(name), std::move(body));
  pthread_t handle;
  // The object stays owned here until creation succeeds, so a failure frees it on return.
  const int error = ::pthread_create(&handle, &attributes, run_body, start.get());
  ::pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  start.release();  // the thread owns it now
  NamedThread thread;
  thread.handle_ = static_cast<unsigned long>(handle);
  thread.started_ = true;
  return thread;
}

}  // namespace corvetail::app
