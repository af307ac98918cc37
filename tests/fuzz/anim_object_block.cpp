// Fuzz target for animated-object description blocks: the input is registered as one; when it
// registers, every record's name is read through its resolved text. A block is refused whole or
// read without leaving the input.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "anim/anim_registry.h"
#include "platform/print.h"

namespace kc = Kesta::Character;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PRINT_setchannel(kPrintChannelAlert, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<uint8_t> block(data, data + size);
  const kc::AnimObjectData* objects = kc::RegisterAnimObjectData(block.data(), static_cast<uint32_t>(block.size()));
  if (objects != nullptr) {
    for (const kc::TextField& name : objects->names) {
      // The text ends at its length, inside the input.
      if (name.text != nullptr && name.text[name.length] != '\0') abort();
    }
  }
  kc::ClearAnimObjectRegistry();
  return 0;
}
