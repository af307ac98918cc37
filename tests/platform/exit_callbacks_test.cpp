/*
 * Checks the process-wide table of exit callbacks through callbacks that print their own number,
 * so that the order of the calls can be read from a child's output. Each test fills the emptied
 * table inside a child process, runs it with EXIT_callall() or EXIT_run(), and compares the
 * captured text and, in most cases, the exit code.
 */
#include "platform/exit_callbacks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "run_in_child.h"

namespace {

template <int N>
void Mark() {
  std::printf("%d ", N);
}

template <int... N>
constexpr std::array<ExitCallback, sizeof...(N)> MarksFor(std::integer_sequence<int, N...>) {
  return {Mark<N>...};
}

// One more than the table holds.
constexpr auto kMarks = MarksFor(std::make_integer_sequence<int, kExitCallbackSlots + 1>{});

// The table is process-wide: each case runs in a child, which first empties what the test
// program registered before the fork.
template <typename Body>
ChildResult RunWithEmptyTable(Body body) {
  return RunInChild([&] {
    EXIT_callall();
    body();
  });
}

TEST(ExitCallbacks, RunNewestFirstOnceEach) {
  ChildResult child = RunWithEmptyTable([] {
    EXIT_add(kMarks[1]);
    EXIT_add(kMarks[2]);
    // The repeated add is ignored and keeps the first place: 1 is printed once, and last. The null
    // add leaves no trace either.
    EXIT_add(kMarks[1]);
    EXIT_add(nullptr);
    EXIT_add(kMarks[3]);
    EXIT_callall();
    std::printf("| ");
    EXIT_callall();  // the first call emptied the table
  });
  EXPECT_EQ(child.out, "3 2 1 | ");
  // 99 is the code of a child whose body returns, so EXIT_callall() runs the callbacks without
  // ending the process.
  EXPECT_EQ(child.exitCode, 99);
}

TEST(ExitCallbacks, RemoveFreesTheSlotForTheNextAdd) {
  ChildResult child = RunWithEmptyTable([] {
    EXIT_add(kMarks[1]);
    EXIT_add(kMarks[2]);
    int removed = EXIT_remove(kMarks[1]);
    int again = EXIT_remove(kMarks[1]);
    // 0 reports a removal; 64 answers both a callback no longer in the table and null.
    std::printf("%d %d %d ", removed, again, EXIT_remove(nullptr));
    EXIT_add(kMarks[3]);  // into slot 0, so it runs after 2
    EXIT_callall();
  });
  EXPECT_EQ(child.out, "0 64 64 2 3 ");
}

TEST(ExitCallbacks, FullTableDropsFurtherCallbacks) {
  ChildResult child = RunWithEmptyTable([] {
    for (ExitCallback callback : kMarks) EXIT_add(callback);
    EXIT_callall();
  });
  std::string expected;
  // The number kExitCallbackSlots is absent, since the last add found no slot.
  for (int n = kExitCallbackSlots - 1; n >= 0; --n) expected += std::to_string(n) + " ";
  EXPECT_EQ(child.out, expected);
}

TEST(ExitCallbacks, RunEndsTheProcessWithTheFailureCode) {
  ChildResult child = RunWithEmptyTable([] {
    EXIT_add(kMarks[1]);
    EXIT_add(kMarks[2]);
    EXIT_run();
  });
  EXPECT_EQ(child.out, "2 1 ");
  EXPECT_EQ(child.exitCode, kExitCodeFatalError);
}

void PrintFatalEnding() { std::printf("%s ", EXIT_fatalending() ? "fatal" : "plain"); }

TEST(ExitCallbacks, CallbacksTellAFatalEndingFromAPlainOne) {
  ChildResult child = RunWithEmptyTable([] {
    EXIT_add(PrintFatalEnding);
    EXIT_callall();
    EXIT_add(PrintFatalEnding);
    EXIT_run();
  });
  EXPECT_EQ(child.out, "plain fatal ");
  EXPECT_EQ(child.exitCode, kExitCodeFatalError);
}

}  // namespace
