/*
 * Lets four threads raise one plain counter under a critical section that each of them enters
 * twice.
 */
#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CriticalSection, ExcludesOtherThreadsAndLetsItsHolderEnterAgain) {
  CriticalSection section;
  CRIT_init(&section);
  long counter = 0;  // guarded only by the section: ThreadSanitizer checks it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        CRIT_enter(&section);
        CRIT_enter(&section);
        ++counter;
        CRIT_leave(&section);
        // Still guarded: the first leave undid only the inner enter.
        ++counter;
        CRIT_leave(&section);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads x 1000 rounds x 2 increments; a lost update would give less.
  EXPECT_EQ(counter, 8000);
  CRIT_delete(&section);
  EXPECT_EQ(section.marker, kCriticalSectionDeleted);
}

}  // namespace
