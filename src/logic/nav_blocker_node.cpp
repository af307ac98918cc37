/*
 * Closes the AI's navigation regions around a placed volume while its node is active. Messages
 * drive a small state table whose rows run one of two callbacks: the first measures the volume's
 * world box and hands it to the level services, the second asks for the blocking to be worked out
 * anew. The node keeps no record of what it closed, so a box is measured afresh each time.
 */
#include "logic/nav_blocker_node.h"

#include <cmath>

#include "engine/math/matrix4.h"
#include "logic/damage_nodes.h"
#include "logic/level_node_services.h"
#include "object/data/world_entry.h"
#include "smart_object/level_smart_objects.h"

namespace {

using Rows = StateTransition;

void NavBlockerBlock(void* owner, const CMessage&, const StateTransition&) {
  NavBlockerNode::FromOwner(owner)->Block();
}
// Works on the whole level, not this node's box: another active blocker may overlap it, and
// opening the box alone would open that blocker's ground too.
void NavBlockerReopen(void* owner, const CMessage&, const StateTransition&) {
  (void)owner;
  SmartObjects_UpdateNavBlocking();
}

// Both working states sit under Listening, so the kill row is written once. It carries no action,
// and Deaf has no rows to leave by.
const Rows kNavBlockerListeningRows[] = {
    {kKillMessage, nullptr, &NavBlockerNode::kDeafState, nullptr, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const Rows kNavBlockerInactiveRows[] = {
    {kTriggerMessage, nullptr, &NavBlockerNode::kActiveState, NavBlockerBlock, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
// A reset leads from Active to Active just to run the block again. Inactive has no such row, so a
// stopped blocker stays out of it.
const Rows kNavBlockerActiveRows[] = {
    {kNavBlockingResetMessage, nullptr, &NavBlockerNode::kActiveState, NavBlockerBlock, 0},
    {kStopMessage, nullptr, &NavBlockerNode::kInactiveState, NavBlockerReopen, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

bool NavFinite(const RQ::Vector3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

RQ::Vector3 NavAdd(const RQ::Vector3& a, const RQ::Vector3& b, float scale) {
  return RQ::Vector3(a.x + b.x * scale, a.y + b.y * scale, a.z + b.z * scale);
}

}  // namespace

// Writes min and max just before answering true; on false they keep what the caller had. Both
// pointers must be non-null.
bool NavBlocker_Bounds(const ScriptObject* object, RQ::Vector3* min, RQ::Vector3* max) {
  if (object == nullptr || object->m_pInstance == nullptr) return false;
  const FlexPropHandle properties = Node_Properties(object);
  RQ::Matrix4 transform;
  object->m_pInstance->GetTransform(&transform);
  const RQ::Vector3 axes[3] = {transform.Row(0), transform.Row(1), transform.Row(2)};
  const RQ::Vector3 centre = transform.Row(3);
  const float radius = FlexProp_GetFloat(properties, kVolumePropRadius);
  RQ::Vector3 extent;
  RQ::Vector3 middle = centre;
  switch (FlexProp_GetUInt(properties, kNodePropVolumeShape)) {
    case kVolumeShapeSphere:
      extent = RQ::Vector3(std::fabs(radius), std::fabs(radius), std::fabs(radius));
      break;
    case kVolumeShapeCapsule: {
      // The segment spans the heights between bottom and top, less the radius at both ends;
      // a span shorter than the diameter leaves a point at its middle.
      const float bottom = FlexProp_GetFloat(properties, kVolumePropBottom);
      const float top = FlexProp_GetFloat(properties, kVolumePropTop);
      float low = bottom + radius;
      float high = top - radius;
      // With bottom 0, top 2 and radius 0.5 the segment runs from 0.5 to 1.5, and adding the
      // radius gives back 0 to 2.
      if (top - bottom < 2.0f * radius) low = high = 0.5f * (bottom + top);
      const RQ::Vector3 a = NavAdd(centre, axes[2], low);
      const RQ::Vector3 b = NavAdd(centre, axes[2], high);
      middle = RQ::Vector3(0.5f * (a.x + b.x), 0.5f * (a.y + b.y), 0.5f * (a.z + b.z));
      const float r = std::fabs(radius);
      extent = RQ::Vector3(0.5f * std::fabs(a.x - b.x) + r, 0.5f * std::fabs(a.y - b.y) + r,
                           0.5f * std::fabs(a.z - b.z) + r);
      break;
    }
    case kVolumeShapeBox: {
      const float h[3] = {std::fabs(FlexProp_GetFloat(properties, kVolumePropHalfX)),
                          std::fabs(FlexProp_GetFloat(properties, kVolumePropHalfY)),
                          std::fabs(FlexProp_GetFloat(properties, kVolumePropHalfZ))};
      // The box turns with its level object: the bounds of its turned corners.
      extent = RQ::Vector3(0.0f, 0.0f, 0.0f);
      // Each axis adds its reach: half sizes 2 and 1 turned by 45 degrees reach 0.71 * 2 + 0.71 *
      // 1, about 2.1.
      for (int i = 0; i < 3; ++i) {
        extent.x += std::fabs(axes[i].x) * h[i];
        extent.y += std::fabs(axes[i].y) * h[i];
        extent.z += std::fabs(axes[i].z) * h[i];
      }
      break;
    }
    default:
      return false;
  }
  // A NaN or infinity in the transform or the properties ends here, before it can reach the region
  // search.
  if (!NavFinite(middle) || !NavFinite(extent)) return false;
  *min = NavAdd(middle, extent, -1.0f);
  *max = NavAdd(middle, extent, 1.0f);
  return true;
}

const StateDef NavBlockerNode::kDeafState = {"Deaf", nullptr, nullptr, nullptr, nullptr, 0};
const StateDef NavBlockerNode::kListeningState = {"Listening", nullptr, kNavBlockerListeningRows,
                                                  nullptr, nullptr, 0};
const StateDef NavBlockerNode::kActiveState = {"Active", &kListeningState, kNavBlockerActiveRows,
                                               nullptr, nullptr, 0};
const StateDef NavBlockerNode::kInactiveState = {"Inactive", &kListeningState,
                                                 kNavBlockerInactiveRows, nullptr, nullptr, 0};

// Neither choice calls Block here; a node that starts active closes its regions when the reset
// message arrives.
NavBlockerNode::NavBlockerNode(ScriptObject* object) {
  Attach(object, FlexProp_GetBool(Node_Properties(object), kNodePropStartsEnabled)
                     ? &kActiveState
                     : &kInactiveState);
}

NavBlockerNode::~NavBlockerNode() = default;

void NavBlockerNode::Block() {
  RQ::Vector3 min;
  RQ::Vector3 max;
  if (NavBlocker_Bounds(GetScriptObject(), &min, &max)) {
    CurrentLevelNodeServices().CloseNavRegions(min, max);
  }
}
