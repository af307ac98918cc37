#include "host/debug_output.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its interface header is not always installed).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*allocated)(const volatile void*, std::size_t), void (*freed)(const volatile void*));
#endif

namespace {

std::string Printed(const char* text) {
  testing::internal::CaptureStderr();
  HostDebugOutput(text);
  return testing::internal::GetCapturedStderr();
}

// The rule an operator relies on: one line per message, no control character inside it.
std::string OneLine(const std::string& text) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line + "\n";
}

TEST(HostDebugOutput, WritesEachMessageAsOneLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, "\n"},          {"", "\n"},
      {"plain", "plain\n"},     {"ends\n", "ends\n"},
      {"a\tb\x1b\x7f", "a?b??\n"}, {"in\nside\n", "in?side\n"},
      {"\n\n", "?\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printed(c.text), c.line) << (c.text ? c.text : "null");
}

TEST(HostDebugOutput, LongMessagesStayWhole) {
  // Newlines and control characters around every multiple of 256 and at the very end.
  std::string text;
  for (int i = 0; i < 2000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  for (std::size_t at : {254u, 255u, 256u, 511u, 512u, 1023u, 1999u}) text[at] = '\n';
  text[767] = '\r';
  EXPECT_EQ(Printed(text.c_str()), OneLine(text));
  text.back() = 'z';
  EXPECT_EQ(Printed(text.c_str()), OneLine(text));
}

#if defined(__SANITIZE_ADDRESS__)
thread_local int tAllocations = 0;
void CountAllocation(const volatile void*, std::size_t) { ++tAllocations; }
void IgnoreFree(const volatile void*) {}
#endif

// It reports the heap's own failures, and runs before the heap exists and after it is gone.
TEST(HostDebugOutput, AllocatesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string text(3000, 'x');
  testing::internal::CaptureStderr();
  __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
  tAllocations = 0;
  HostDebugOutput(text.c_str());
  const int allocations = tAllocations;
  __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text + "\n");
  EXPECT_EQ(allocations, 0);
#else
  GTEST_SKIP() << "allocations are counted through the address sanitizer";
#endif
}

}  // namespace
