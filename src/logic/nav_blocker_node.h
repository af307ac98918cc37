#pragma once

// The navigation blocker: while active it closes the AI's navigation regions under its volume
// (sphere, vertical capsule or box at its level object's transform). Stopping it reopens the
// regions and lets every other active blocker close its own again. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/node_framework.h"

constexpr uint32_t kNavBlockerTypeHash = 0x17D0180Eu;
constexpr uint32_t kNavBlockingResetMessage = 0x9E900D50u;
constexpr uint32_t kVolumeShapeCapsule = 1;

// The world bounds of the node's volume; false for a shape it does not know or numbers that
// are no place.
bool NavBlocker_Bounds(const ScriptObject* object, RQ::Vector3* min, RQ::Vector3* max);

class NavBlockerNode final : public CLightNode {
 public:
  explicit NavBlockerNode(ScriptObject* object);
  ~NavBlockerNode() override;

  static const StateDef kDeafState;
  static const StateDef kListeningState;
  static const StateDef kActiveState;
  static const StateDef kInactiveState;

  static NavBlockerNode* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<NavBlockerNode>(owner);
  }
  void Block();
};
