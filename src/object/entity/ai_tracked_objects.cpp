#include "object/entity/ai_tracked_objects.h"

namespace {

int32_t gTrackedCapacity = 0;
int32_t gTrackedCount = 0;

}  // namespace

void AITrackedObjects_Reserve(int32_t capacity) {
  if (capacity > gTrackedCapacity) gTrackedCapacity = capacity;
}
void AITrackedObjects_Empty() { gTrackedCount = 0; }
int32_t AITrackedObjects_Count() { return gTrackedCount; }
int32_t AITrackedObjects_Capacity() { return gTrackedCapacity; }
