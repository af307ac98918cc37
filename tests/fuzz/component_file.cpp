// Fuzz target for a compartment's component file: the input is the file, placed at a 128-byte
// boundary as the streamer places it, walked and built by Initialise without the render side.
// A refused file says why and leaves nothing live; an accepted one updates without faults. The
// block holds the file's bytes and no more, so that a read past its end is seen.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "object/compartments/compartment.h"
#include "object/compartments/partition_tree.h"

namespace {

void Check(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "component file check failed: %s\n", what);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (PartitionNodes_Register(), true);
  (void)ready;
  void* block = nullptr;
  Check(posix_memalign(&block, 128, size) == 0, "the file's block");
  auto* file = static_cast<uint8_t*>(block);
  if (size != 0) std::memcpy(file, data, size);
  {
    CCompartment compartment;
    compartment.SetComponents(file, size);
    const bool accepted = compartment.Initialise(nullptr);
    Check(accepted == compartment.m_live, "an accepted file is live");
    Check(accepted == compartment.error().empty(), "a refused file says why");
    if (accepted) {
      compartment.Update(1.0f);
      compartment.Update(1.0f);
    } else {
      Check(compartment.animatedShapes().empty() && compartment.partitionRoot() == nullptr,
            "a refused file builds nothing");
    }
  }
  std::free(file);
  return 0;
}
