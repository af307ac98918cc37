// Linked into the test programs that ThreadSanitizer does not run: their code is meant to
// run on one thread. This program's pthread_create stands in front of the runtime's and
// counts; a program that starts a thread fails at its end, naming the list it belongs on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> gThreadsStarted{0};

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

class SingleThreadedGuard : public testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(gThreadsStarted.load(), 0)
        << "this program's code starts threads: add it to AGFX_THREADED_TEST_PROGRAMS "
           "(tests/CMakeLists.txt), so that ThreadSanitizer runs it";
  }
};

const testing::Environment* const kGuard =
    testing::AddGlobalTestEnvironment(new SingleThreadedGuard);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) {
  static const CreateFn next = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  if (next == nullptr) std::abort();
  gThreadsStarted.fetch_add(1);
  return next(thread, attributes, start, argument);
}
