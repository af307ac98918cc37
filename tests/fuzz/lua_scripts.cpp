// Fuzz target for the animation data's Lua: the input is one text, run through a fresh session
// of the interpreter both as an expression record's text and as a state-choice chunk (twice
// each, the second time from the record's cache). Whatever the bytes hold (a syntax error, an
// endless loop, a memory hog, a precompiled chunk, calls of every game function without a
// character), each run ends within the instruction budget, the interpreter never holds more
// than its share of the SYSTEM pool, an expression's value is finite, the session still
// computes afterwards (while its globals leave room), and closing it gives every byte back.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai/lua_bindings/lua_bindings.h"
#include "platform/print.h"
#include "system/memory_manager.h"

namespace {

void CheckHeap() {
  if (LuaBindings_HeapBytes() > kLuaHeapShare) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    // Stopped runs and compile errors are expected here; their lines would only be noise.
    PRINT_setchannel(kPrintChannelAlert, false);
    MemoryManager_Startup();
    return true;
  }();
  (void)started;
  if (size > (1u << 16)) return 0;
  // The record points at the text, as a bank's records point into the bank.
  const std::string text(reinterpret_cast<const char*>(data), size);
  AnimExpressionRecord record;
  record.name.text = text.data();
  record.name.length = static_cast<uint32_t>(text.size());
  RegisterLuaBindings();
  if (!LuaBindings_IsOpen()) abort();
  for (int pass = 0; pass < 2; ++pass) {
    const float value = EvaluateScriptExpression(nullptr, record, "fuzz");
    if (!std::isfinite(value)) abort();
    CheckHeap();
    (void)RunStateChoiceScript(nullptr, text.data(), static_cast<uint32_t>(text.size()), "fuzz");
    CheckHeap();
  }
  // Whatever the text did to the globals, arithmetic still works, unless what it left in them
  // fills the share.
  static const std::string sum = "1 + 2";
  AnimExpressionRecord check;
  check.name.text = sum.data();
  check.name.length = static_cast<uint32_t>(sum.size());
  const bool room = LuaBindings_HeapBytes() + 64 * 1024 < kLuaHeapShare;
  if (EvaluateScriptExpression(nullptr, check, "check") != 3.0f && room) abort();
  CloseLuaBindings();
  if (LuaBindings_HeapBytes() != 0 || LuaBindings_IsOpen()) abort();
  return 0;
}
