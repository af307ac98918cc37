#include "player/character/anim_event_sink.h"

#include "anim/soldier/soldier_anim_controller.h"
#include "object/entity/event_receiver.h"
#include "object/entity/object_message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "player/character/character.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "player/player.h"

namespace {

// The message delivered to the object's script holder, when it has one.
void SinkDeliver(CGameObject* object, const CMessage& message) {
  ScriptObject* holder = object != nullptr ? object->GetScriptObjectRef() : nullptr;
  if (holder != nullptr && holder->m_pHolder != nullptr) holder->m_pHolder->Broadcast(message);
}

// The object, then its first child's subtree, then the next sibling's: walked with an
// explicit stack of parents so that a deep scene cannot overflow the call stack.
void SinkDeliverSubtree(CGameObject* root, const CMessage& message) {
  SinkDeliver(root, message);
  CGameObject* node = root->FirstChild();
  while (node != nullptr) {
    SinkDeliver(node, message);
    if (CGameObject* child = node->FirstChild()) {
      node = child;
      continue;
    }
    // Up until a sibling is found, never above the root.
    while (node != nullptr && node != root && node->NextSibling() == nullptr) node = node->Parent();
    if (node == nullptr || node == root) break;
    node = node->NextSibling();
  }
}

// 0xC807: the weapon in the hands of the player the arms hang under.
void SinkArmsWeaponShown(CCharacter& owner, bool on) {
  CPlayerArms* arms = owner.AsPlayerArms();
  if (arms == nullptr) return;
  CGameObject* parent = arms->Parent();
  CPlayer* player = parent != nullptr ? parent->AsPlayer() : nullptr;
  CPlayerWeapon* weapon = player != nullptr ? player->m_currentWeapon : nullptr;
  if (weapon == nullptr) return;
  arms->SetWeaponShown(on);
  weapon->SetFlagBits(PlayerWeaponFlag::kHeldHidden, on);
  weapon->SetFlagBits(PlayerWeaponFlag::kFollowsEvent, on);
}

}  // namespace

bool AnimEventSink::HandleEvent(const PlaybackTask::AnimEvent& event) {
  namespace op = AnimEventOp;
  const uint32_t param = event.MarkerValue();
  CCharacter* character = owner;
  auto script = [character](int32_t id, uintptr_t argument) {
    if (character != nullptr) character->SendScriptMessage(id, argument);
  };
  CSoldier* soldier = character != nullptr ? character->AsSoldier() : nullptr;
  switch (event.type) {
    case op::kScript50: script(50, param); return true;
    case op::kScript49: script(49, 0); return true;
    // The receiver reads opcode and parameter from the record, valid during the call only.
    case op::kScriptRecord: script(51, reinterpret_cast<uintptr_t>(&event)); return true;
    case op::kScript53: script(53, param); return true;
    case op::kArmsWeaponShown:
      if (character != nullptr) SinkArmsWeaponShown(*character, param != 0);
      return true;
    case op::kScript64: script(64, param == 0 ? 1 : 0); return true;
    case op::kScript57: script(57, 0); return true;
    case op::kSoldierFlagOn:
      if (soldier != nullptr) soldier->SetAnimEventFlag(true);
      return true;
    case op::kSoldierFlagOff:
      if (soldier != nullptr) soldier->SetAnimEventFlag(false);
      return true;
    case op::kScript58: script(58, 0); return true;
    case op::kScript59: script(59, param); return true;
    case op::kScript56: script(56, param); return true;
    case op::kScript61WhenThree:
      if (param == 3) script(61, 0);
      return true;
    case op::kScript63: script(63, param == 0 ? 1 : 0); return true;
    case op::kScript55: script(55, 0); return true;
    case op::kObjectMessage:
      if (character != nullptr) {
        CObjectMessage message(param, 0, character->GetScriptObjectRef(), nullptr, 0, 0);
        SinkDeliver(character, message);
      }
      return true;
    case op::kSubtreeEvent:
      if (character != nullptr) {
        CEvent message(param, 0);
        SinkDeliverSubtree(character, message);
      }
      return true;
    case op::kSoldierRequestFlag:
      if (soldier != nullptr) {
        if (Kesta::Character::SoldierAnimController* controller = soldier->AnimController()) {
          controller->SetThirdRequestFlag(true);
        }
      }
      return true;
    // TODO(pending): Soldier AI, actions and the action stack, tactic framework: the rig the soldier's AI occupies receives the parameter;
    // no soldier occupies a rig yet.
    case op::kRigMessage: return true;
    case op::kScript60: script(60, 0); return true;
    case op::kSoldierSecondOn:
      if (soldier != nullptr) soldier->SetSecondAnimFlag(true);
      return true;
    case op::kSoldierSecondOff:
      if (soldier != nullptr) soldier->SetSecondAnimFlag(false);
      return true;
    case op::kInertC80B:
    case op::kInertC820:
    case op::kInertCA00:
    case op::kInertCA0A:
    case op::kInertCA13:
    case op::kInertCAF0:
    case op::kInertCB30:
      return true;
    default:
      return false;
  }
}
