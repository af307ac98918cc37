/*
 * Checks how PRINT_raise() ends a process: the message goes out first, then the exit callbacks run
 * newest first, then the process exits with kExitCodeFatalError. Each row of a table gives the
 * print settings, the middle one of three callbacks, a way to fail and the expected output.
 * RunFatalCase() plays a row in a child process, and the test compares both output streams and the
 * exit code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/exit_callbacks.h"
#include "platform/print.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "run_in_child.h"

namespace fatal_error_test {
namespace {

void CallbackA() { std::fputs("A", stdout); }
void CallbackB() { std::fputs("B", stdout); }
void CallbackC() { std::fputs("C", stdout); }
void RaiseAgain() { PRINT_raise("second\n"); }
void RaiseFromThread() { PRINT_raise("THREAD_test - FROM A THREAD\n"); }
void RaiseFromTick() { PRINT_raise("TIMER_test - FROM A TICK\n"); }

struct FatalCase {
  const char* name;
  const char* channels;  // PRINT_CHANNEL, null: unset
  const char* devices;   // PRINT_DEVICE, null: unset
  // Registered between A and C, so it runs after C has printed and before A.
  ExitCallback middleCallback;
  std::function<void()> fail;
  std::string expectedOut;
  std::string expectedErr;
};

// In a child: callbacks A, the middle one and C are registered, then the case fails.
ChildResult RunFatalCase(const FatalCase& c) {
  return RunInChild([&] {
    EXIT_callall();  // empties what the test program registered before the fork
    // A null value clears the variable, which keeps settings from the environment of the test
    // program out of the case. This comes before PRINT_reset() so that the reset sees the values
    // of this row.
    for (auto [name, value] : {std::pair{"PRINT_CHANNEL", c.channels}, std::pair{"PRINT_DEVICE", c.devices}}) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    }
    PRINT_reset();
    EXIT_add(CallbackA);
    EXIT_add(c.middleCallback);
    EXIT_add(CallbackC);
    c.fail();
  });
}

TEST(FatalError, PrintsOnAlertRunsExitCallbacksNewestFirstAndExitsWithOne) {
  const char* noFormat = nullptr;
  // 600 characters exceed the limit of 511. The "ERROR: " prefix does not count towards it, so 7 +
  // 511 characters come out before the callbacks print.
  const std::string longMessage(600, 'y');
  const FatalCase cases[] = {
      {"message", nullptr, nullptr, CallbackB,
       [] { PRINT_raise("FILE_test - BAD %s %d.\n", "THING", 5); },
       "ERROR: FILE_test - BAD THING 5.\nCBA", ""},
      {"null format", nullptr, nullptr, CallbackB, [&] { PRINT_raise(noFormat, 0); }, "ERROR: CBA", ""},
      {"message cut to 511 characters", nullptr, nullptr, CallbackB,
       [&] { PRINT_raise("%s", longMessage.c_str()); }, "ERROR: " + longMessage.substr(0, 511) + "CBA", ""},
      {"alert channel off", "!alert", nullptr, CallbackB, [] { PRINT_raise("silent\n"); }, "CBA", ""},
      {"debugger device", nullptr, "-console debugger", CallbackB, [] { PRINT_raise("to stderr\n"); },
       "CBA", "ERROR: to stderr\n"},
      // A callback that fails again ends the process at once; A is not reached.
      {"fatal error in a callback", nullptr, nullptr, RaiseAgain, [] { PRINT_raise("first\n"); },
       "ERROR: first\nCERROR: second\n", ""},
      {"fatal error on another thread", nullptr, nullptr, CallbackB,
       [] {
         PlatformThread thread{};
         THREAD_create(&thread, RaiseFromThread, nullptr, 0, 0);
         // The process is expected to end while this thread waits. If the wait returned instead,
         // the body would return too and the exit code would differ.
         THREAD_wait(&thread, 0);
       },
       "ERROR: THREAD_test - FROM A THREAD\nCBA", ""},
      // The exit callbacks then stop the timer from its own thread.
      {"fatal error in a tick callback", nullptr, nullptr, CallbackB,
       [] {
         TIMER_init(100);
         TIMER_setcallback(0, RaiseFromTick);
         // The body must not return, as the tick has to end the process from the timer's thread.
         for (;;) THREAD_sleep(100);
       },
       "ERROR: TIMER_test - FROM A TICK\nCBA", ""},
  };
  for (const FatalCase& c : cases) {
    ChildResult child = RunFatalCase(c);
    EXPECT_EQ(child.exitCode, kExitCodeFatalError) << c.name;
    EXPECT_EQ(child.out, c.expectedOut) << c.name;
    EXPECT_EQ(child.err, c.expectedErr) << c.name;
  }
}

}  // namespace
}  // namespace fatal_error_test
