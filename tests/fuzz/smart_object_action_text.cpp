// Fuzz target for smart-object action text: the input is the text of a transition, run line by
// line against actions with every kind of parameter limit. Each action holds the interpreter
// to its promises: a count within the action's limits, each given parameter a non-empty word
// without a separator in it, null past the count, no line past 511 characters; the literal
// number readers give finite values.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/name_hash.h"
#include "smart_object/smart_object_states.h"
#include "system/memory_manager.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "action text check failed: %s\n", what);
    abort();
  }
}

class CheckingAction : public SmartObjectAction {
 public:
  CheckingAction(const char* name, uint32_t minParams, uint32_t maxParams)
      : SmartObjectAction(Crc32String(name)), min_(minParams), max_(maxParams) {}
  void Execute(CSmartObject*, const char* const* params) override {
    uint32_t count = 0;
    std::size_t length = 0;
    while (count < static_cast<uint32_t>(kSmartObjectMaxParams) && params[count] != nullptr) {
      const char* p = params[count];
      Check(*p != '\0', "an empty parameter");
      Check(std::strpbrk(p, " ,") == nullptr, "a separator inside a parameter");
      Check(std::strchr(p, '\n') == nullptr, "a line feed inside a line");
      length += std::strlen(p) + 1;
      Check(std::isfinite(SmartObjectText_ToFloat(p)), "a finite float");
      (void)SmartObjectText_ToInt(p);
      ++count;
    }
    for (uint32_t i = count; i < static_cast<uint32_t>(kSmartObjectMaxParams); ++i) {
      Check(params[i] == nullptr, "a parameter after a null one");
    }
    Check(count >= min_ && count <= max_, "a count outside the action's limits");
    Check(length < kSmartObjectLineBytes, "a line longer than its buffer");
  }
  uint32_t MaxParams() const override { return max_; }
  uint32_t MinParams() const override { return min_; }

 private:
  uint32_t min_;
  uint32_t max_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    MemoryManager_Startup();
    return true;
  }();
  (void)ready;
  static CheckingAction none("A", 0, 0);
  static CheckingAction some("B", 1, 3);
  static CheckingAction all("C", 0, 11);
  static CheckingAction many("D", 7, 11);
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The text as a transition holds it: up to its first NUL.
  RunActionText(nullptr, text.c_str());
  // Each line alone, as long as it is.
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const int32_t result = ExecuteActionLine(nullptr, line.c_str());
    Check(result == 0 || result == -1, "a result other than 0 or -1");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
