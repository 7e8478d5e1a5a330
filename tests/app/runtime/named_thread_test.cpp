/*
 * Checks how a name is shortened for the system, and that a started thread runs under it with at
 * least the stack asked for.
 */
#include "app/runtime/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace corvetail::app {
namespace {

TEST(NamedThread, NamesAreCutToWhatLinuxKeeps) {
  // Linux keeps 15 bytes and a closing null, so the 17 characters here lose their last two.
  EXPECT_EQ(thread_name_for_system("net-loop-watchdog"), "net-loop-watchd");
  EXPECT_EQ(thread_name_for_system("log-writer"), "log-writer");
  // "é" is two bytes; a cut inside it backs off to the character before.
  EXPECT_EQ(thread_name_for_system("abcdefghijklmné"), "abcdefghijklmn");
}

TEST(NamedThread, StartsWithItsNameAndStack) {
  std::string seen_name;
  std::size_t seen_stack = 0;
  auto thread = NamedThread::start("media-server-runtime", kLargeStackBytes, [&] {
    seen_name = current_thread_name();
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
    ::pthread_attr_getstacksize(&attributes, &seen_stack);
    ::pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(thread) << thread.error().message;
  // The join orders the thread's writes to both captured variables before the reads below.
  thread->join();
  EXPECT_EQ(seen_name, "media-server-ru");
  EXPECT_GE(seen_stack, kLargeStackBytes);
}

}  // namespace
}  // namespace corvetail::app
