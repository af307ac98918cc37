#pragma once

// The gag actions of the level logic: the kinds a scripted gag's "Action" objects name beyond
// those the gag registry builds in. Each reads its parameters once, when it is made; the rows
// enter the registry's maker table at start-up. Main thread only.

#include <cstddef>
#include <cstdint>

#include "object/entity/gag_registry.h"
#include "object/entity/object_message.h"
#include "player/character/soldier.h"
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

// A soldier reads the two hashes and the reset flag through the associated object, which points
// into the message: it is never copied.
class SoldierNamePairMessage final : public CObjectMessage {
 public:
  SoldierNamePairMessage(uint32_t first, uint32_t second, bool reset, int32_t capacity)
      : CObjectMessage(kSoldierNamePairMessageId, capacity, nullptr, nullptr, 0,
                       reinterpret_cast<uintptr_t>(&order_)),
        order_{{first, second}, static_cast<uint8_t>(reset ? 1 : 0)} {}
  SoldierNamePairMessage(const SoldierNamePairMessage&) = delete;
  SoldierNamePairMessage& operator=(const SoldierNamePairMessage&) = delete;
  uint32_t First() const { return order_.words[0]; }
  uint32_t Second() const { return order_.words[1]; }
  bool Reset() const { return order_.flag != 0; }

 private:
  SoldierOrderWords order_;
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
