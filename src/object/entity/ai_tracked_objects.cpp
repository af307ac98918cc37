#include "object/entity/ai_tracked_objects.h"

#include <cmath>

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

CAITrackedObject::~CAITrackedObject() = default;
void CAITrackedObject::GetPosition(RQ::Vector3* out) const {
  if (out != nullptr) *out = RQ::Vector3(0.0f, 0.0f, 0.0f);
}
void CAITrackedObject::GetAimPoint(float, const RQ::Vector3&, RQ::Vector3* out) const {
  GetPosition(out);
}
int32_t CAITrackedObject::GetSide() const { return 0; }
float CAITrackedObject::GetHealth() const { return 0.0f; }
float CAITrackedObject::GetThreat(const RQ::Vector3&) const { return 0.0f; }
const FlexPropList* CAITrackedObject::GetGroupList() const { return nullptr; }
float CAITrackedObject::DistanceTo(const RQ::Vector3& point) const {
  RQ::Vector3 position;
  GetPosition(&position);
  const float dx = point.x - position.x, dy = point.y - position.y, dz = point.z - position.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
