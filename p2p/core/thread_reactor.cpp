#include "p2p/core/thread_reactor.hpp"

#include <utility>

namespace corvetail::p2p {
namespace {
thread_local const std::shared_ptr<asio::io_context>* current = nullptr;
}

const std::shared_ptr<asio::io_context>* this_thread_reactor() { return current; }

ThreadReactorScope::ThreadReactorScope(const std::shared_ptr<asio::io_context>& reactor)
    : previous_(std::exchange(current, &reactor)) {}

ThreadReactorScope::~ThreadReactorScope() { current = previous_; }

}  // namespace corvetail::p2p
