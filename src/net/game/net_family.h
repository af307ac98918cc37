#pragma once

#include <cstdint>

#include "net/objects/net_object.h"

// Every game message id is one family: one handler, and the networked classes whose class id is
// that id. The start-up registration binds every family's handler before any object exists; a
// family object registers its handler itself only when that did not happen (tests, tools).

// The priority bytes of the family table, in NetObjectParams order.
constexpr NetObjectParams kFamilyPriorityQuiet{0, 1, 1, 1};
constexpr NetObjectParams kFamilyPriorityObjective{1, 1, 1, 1};
constexpr NetObjectParams kFamilyPriorityManager{2, 1, 1, 1};
constexpr NetObjectParams kFamilyPriorityLife{1, 2, 2, 1};

// The connection levels a peer must have reached: the players' state objects wait for the
// level the join reaches last; the clock, the game events and the commands go out earlier.
constexpr uint32_t kFamilyLevelPlaying = 3;
constexpr uint32_t kFamilyLevelJoined = 1;

// Registers the family's handler unless this process did already; answers the id, so that a
// constructor can call it before its NetObject part takes an id from the family's range.
uint32_t RegisterFamilyOnce(uint32_t familyId, NetMessageHandler handler);

// The base of the family classes: a required level, the family's handler, a dirty mask that a
// reset clears, and by default nothing to pack (the families that speak only in messages).
class NetFamilyObject : public NetObject {
 public:
  // A fresh id of the family's range for that owner.
  NetFamilyObject(const NetObjectParams& params, uint32_t familyId, uint8_t owner,
                  NetMessageHandler handler, uint32_t requiredLevel, uint32_t initialMask = 0);
  // The id a message (or a fixed rule) named.
  NetFamilyObject(const NetObjectParams& params, uint32_t familyId, GivenNetId id,
                  NetMessageHandler handler, uint32_t requiredLevel, uint32_t initialMask = 0);

  uint32_t PackUpdate(uint8_t, BitStream&, uint32_t pending, bool) override { return pending; }
  uint32_t GetRequiredLevel() override { return requiredLevel_; }
  uint32_t ResetDirtyMask() override {
    dirtyMask = 0;
    return 0;
  }
  NetMessageHandler GetHandler() override;
  uint32_t FamilyId() const { return familyId_; }

 private:
  uint32_t familyId_;
  NetMessageHandler handler_;
  uint32_t requiredLevel_;
};
