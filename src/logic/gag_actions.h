#pragma once

// The gag actions of the level logic: the kinds a scripted gag's "Action" objects name beyond
// those the gag registry builds in. Each reads its parameters once, when it is made; the rows
// enter the registry's maker table at start-up. Main thread only.

#include <cstddef>
#include <cstdint>

#include "object/entity/gag_registry.h"
#include "object/entity/object_message.h"
#include "weapons/explosion.h"

class CGameObject;

// Messages whose value only their class carries: receivers act on the class alone.
constexpr uint32_t kAttachObjectMessageId = 0x156B3781u;
constexpr uint32_t kSoldierNamePairMessageId = 0x8C29DA54u;

class AttachObjectMessage final : public CObjectMessage {
 public:
  // The object rides as the associated object, which is what a soldier hangs under itself.
  AttachObjectMessage(CGameObject* object, int32_t capacity)
      : CObjectMessage(kAttachObjectMessageId, capacity, nullptr, nullptr, 0,
                       reinterpret_cast<uintptr_t>(object)),
        object_(object) {}
  CGameObject* Object() const { return object_; }

 private:
  CGameObject* object_;
};

class SoldierNamePairMessage final : public CObjectMessage {
 public:
  SoldierNamePairMessage(uint32_t first, uint32_t second, bool reset, int32_t capacity)
      : CObjectMessage(kSoldierNamePairMessageId, capacity, nullptr, nullptr, 0, 0),
        first_(first), second_(second), reset_(reset) {}
  uint32_t First() const { return first_; }
  uint32_t Second() const { return second_; }
  bool Reset() const { return reset_; }

 private:
  uint32_t first_;
  uint32_t second_;
  bool reset_;
};

// The rows this folder adds, in the table's order, and their number.
const GagActionMakerRow* GagActions_Rows(std::size_t* count);
// Enters the rows into the registry's table unless they are there; the number added.
std::size_t GagActions_Register();

// "Running" while the action runs, "Stopped" otherwise.
const char* GagAction_StateText(const CGagAction& action);
// Runs one action as a gag run does: its state is Running for the call.
void RunGagAction(CGagAction& action, CScriptEntity* entity, bool* continueFlag);

// The first object of the scene tree, depth first, whose name equals the text without regard
// to case; null for none or an empty text.
CGameObject* Gag_FindSceneObject(const char* name);

// The explosion action, whose descriptor is its own.
class CGagExplosion final : public CGagAction {
 public:
  explicit CGagExplosion(const WorldEntry* entry);
  void Run(CScriptEntity* entity, bool* continueFlag) override;
  const CExplosion& Explosion() const { return explosion_; }

 private:
  float radius_;
  float strength_;
  uint32_t type_;
  CExplosion explosion_;
};
