// The game functions the animation scripts call: each reads the character of the run in
// progress (its soldier AI, weapon, parent player or avatar body). A context without the part
// a function reads (no soldier, AI, weapon, rig or player) answers 0. Argument errors raise
// the bare message as the Lua error. Numbers are pushed as floats, as the scripts' numbers
// were.

#include <cmath>
#include <cstdint>

#include "ai/damage_record.h"
#include "ai/lua_bindings/lua_bindings.h"
#include "ai/lua_bindings/lua_formulas.h"
#include "ai/lua_bindings/lua_internal.h"
#include "ai/soldier_ai.h"
#include "anim/anim_graph_instance.h"
#include "anim/runtime_rigs/rig_user.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "engine/math/vector.h"
#include "engine/name_hash.h"
#include "object/entity/damage_message.h"
#include "object/entity/script_object.h"
#include "object/entity/world.h"
#include "object/scene/scene_root.h"
#include "player/character/avatar_body.h"
#include "player/character/character.h"
#include "player/character/player_arms.h"
#include "player/character/player_weapon.h"
#include "player/character/soldier.h"
#include "player/player.h"
#include "player/player_services.h"
#include "weapons/weapon.h"
#include "weapons/weapon_types.h"

namespace {

// The script messages of a scripted death.
constexpr int32_t kDeathMessageToOwner = 48;
// StartScriptDeath sends this one to the new object first and kDeathMessageOwner after it.
constexpr int32_t kDeathMessageStart = 1;
constexpr int32_t kDeathMessageOwner = 80;
constexpr int32_t kRallyMode = 2;

// ---- the parts of the context that the functions read ----

CCharacter* Character() { return LuaRun::Context(); }

// The accessors below build on one another: a null at any link is passed on, and the script
// function at the end turns it into 0. That is why they test each step instead of assuming a
// soldier.
CSoldier* Soldier() {
  CCharacter* character = Character();
  return character != nullptr ? character->AsSoldier() : nullptr;
}

CSoldierAIInterface* SoldierAIOf() {
  CSoldier* soldier = Soldier();
  return soldier != nullptr ? soldier->GetAI() : nullptr;
}

const AIDamageRecord* HealthRecord() {
  CSoldierAIInterface* ai = SoldierAIOf();
  return ai != nullptr ? ai->GetDamageRecord() : nullptr;
}

// Points into the AI's damage record, so it is not null whenever there is a record, whether or not
// a hit has been written there. The pointer is for use within the call, not for keeping.
const CDamageMessage* LastHit() {
  const AIDamageRecord* record = HealthRecord();
  return record != nullptr ? &record->lastDamage : nullptr;
}

// The runtime rig the soldier AI's rig user occupies.
const CRuntimeRig* OccupiedRig() {
  CSoldierAIInterface* ai = SoldierAIOf();
  CSoldierRigUser* user = ai != nullptr ? ai->GetRigUser() : nullptr;
  return user != nullptr ? user->GetRig() : nullptr;
}

// Null also when the parent is some other kind of object, so a script run for a soldier without a
// player parent reads 0 from all the player functions.
CPlayer* ParentPlayer() {
  CCharacter* character = Character();
  CGameObject* parent = character != nullptr ? character->Parent() : nullptr;
  return parent != nullptr ? parent->AsPlayer() : nullptr;
}

CAvatarBody* AvatarBody() {
  CCharacter* character = Character();
  return character != nullptr ? character->AsAvatarBody() : nullptr;
}

AnimGraphInstance* Graph() {
  CCharacter* character = Character();
  return character != nullptr ? character->GetAnimGraph() : nullptr;
}

// The weapon the character's weapon-holder part holds: a soldier's in its first slot, an
// avatar body's in its hand, a player weapon's own, the arms' player's current one.
CWeapon* HeldWeapon() {
  CCharacter* character = Character();
  if (character == nullptr) return nullptr;
  // The first kind that matches decides. A soldier with an empty first slot answers null here and
  // is not tried as anything else.
  if (CSoldier* soldier = character->AsSoldier()) return soldier->GetWeapon(0);
  if (CAvatarBody* body = character->AsAvatarBody()) return body->HeldWeapon();
  if (CPlayerWeapon* weapon = character->AsPlayerWeapon()) return weapon->Weapon();
  // The arms are asked last and have no weapon of their own to give, so the question goes to the
  // player they hang on.
  if (character->AsPlayerArms() != nullptr) {
    CPlayer* player = ParentPlayer();
    return player != nullptr ? player->GetCurrentWeapon() : nullptr;
  }
  return nullptr;
}

// Variables are looked up by the CRC-32 of the name, so the spelling a script uses has to match
// the one that was hashed when the variable was set.
float ScriptVariable(const char* name) {
  CCharacter* character = Character();
  if (character == nullptr) return 0.0f;
  return static_cast<AnimGraphOwner*>(character)->GetScriptVariable(Crc32String(name));
}

// ---- results and argument checks ----

int PushFloat(lua_State* L, float value) {
  lua_pushnumber(L, static_cast<lua_Number>(value));
  return 1;
}

// Goes through a float, which holds whole numbers exactly only up to 2^24: 16777217 reaches the
// script as 16777216. Small codes are not affected.
int PushInteger(lua_State* L, int64_t value) { return PushFloat(L, static_cast<float>(value)); }

// A number, not a Lua boolean. In Lua 0 counts as true, so a script has to compare the answer with
// 0 or 1 instead of testing it directly.
int PushFlag(lua_State* L, bool on) { return PushFloat(L, on ? 1.0f : 0.0f); }

// The first argument as a string (numbers pass): a missing one and one of another type raise
// their messages.
const char* StringArgument(lua_State* L, const char* missing, const char* wrongType) {
  // The checks rely on LuaRaise not coming back, as a Lua error leaves the function. Arguments
  // beyond the first are ignored.
  if (lua_gettop(L) < 1) LuaRaise(L, missing);
  if (!lua_isstring(L, 1)) LuaRaise(L, wrongType);
  // The characters belong to Lua and stay valid while the argument is on the stack. A number is
  // turned into a string in place by this call.
  return lua_tostring(L, 1);
}

// Exactly one string argument.
void OneStringArgument(lua_State* L, const char* wrongCount, const char* wrongType) {
  // Stricter than StringArgument: a surplus argument raises the error too.
  if (lua_gettop(L) != 1) LuaRaise(L, wrongCount);
  if (!lua_isstring(L, 1)) LuaRaise(L, wrongType);
}

// ---- the functions, in their registration order ----

int SetStateChoice(lua_State* L) {
  // lua_isnumber also accepts a string that reads as a number, so "3" chooses state 3. A fraction
  // is cut, so 2.9 chooses 2.
  if (lua_gettop(L) != 1 || !lua_isnumber(L, 1)) {
    return LuaRaise(L, "Incorrect argument to function 'SetStateChoice'");
  }
  // The choice is stored with the run and not returned, so the script gets no value back from the
  // call.
  LuaRun::SetChoice(LuaFormulas::StateChoiceOf(lua_tonumber(L, 1)));
  return 0;
}

int GetWeaponType(lua_State* L) {
  CSoldier* soldier = Soldier();
  const CWeapon* weapon = soldier != nullptr ? soldier->GetWeapon(0) : nullptr;
  // 0 can mean two things here: no weapon in the first slot, or a weapon whose type has no code.
  return PushInteger(L, weapon != nullptr ? LuaFormulas::WeaponTypeCode(weapon->TypeId()) : 0);
}

int GetMPWeaponType(lua_State* L) {
  CAvatarBody* body = AvatarBody();
  const CWeapon* weapon = body != nullptr ? body->HeldWeapon() : nullptr;
  // Unlike GetWeaponType, 0 means only that nothing is held, because HeldWeaponTypeCode answers 1
  // for every type it does not list.
  return PushInteger(L, weapon != nullptr ? LuaFormulas::HeldWeaponTypeCode(weapon->TypeId()) : 0);
}

int GetBulletType(lua_State* L) {
  const CDamageMessage* hit = LastHit();
  // 0 stands both for no damage record and for a word without a code.
  return PushInteger(L, hit != nullptr ? LuaFormulas::BulletTypeCode(hit->spareWord) : 0);
}

int GetHitLocation(lua_State* L) {
  const CDamageMessage* hit = LastHit();
  // Shifted by one so that 0 stays free for "no record": zone 0 is reported as 1. Widening to 64
  // bits first keeps the addition from overflowing. GetHitDirection and GetHitType do the same
  // with their fields.
  return PushInteger(L, hit != nullptr ? int64_t{hit->hitZone} + 1 : 0);
}

int GetFireAnimation(lua_State* L) {
  const CWeapon* weapon = HeldWeapon();
  // On only with exactly one round in the clip; an empty clip gives 0, just like a clip of two or
  // more.
  return PushFlag(L, weapon != nullptr && weapon->Clip() == 1);
}

int GetHitIntensity(lua_State* L) {
  const CDamageMessage* hit = LastHit();
  // The whole-number scriptDamage of the hit, a separate field from the amount that GetHitDamage
  // returns.
  return PushInteger(L, hit != nullptr ? hit->scriptDamage : 0);
}

int GetHitDamage(lua_State* L) {
  const CDamageMessage* hit = LastHit();
  return PushFloat(L, hit != nullptr ? hit->amount : 0.0f);
}

int GetHitDirection(lua_State* L) {
  const CDamageMessage* hit = LastHit();
  return PushInteger(L, hit != nullptr ? int64_t{hit->side} + 1 : 0);
}

int GetHitType(lua_State* L) {
  const CDamageMessage* hit = LastHit();
  return PushInteger(L, hit != nullptr ? int64_t{hit->kind} + 1 : 0);
}

int GetHealthPercentage(lua_State* L) {
  const AIDamageRecord* record = HealthRecord();
  // A fraction, not a value out of 100: health 50 of 200 gives 0.25.
  return PushFloat(L, record != nullptr ? LuaFormulas::HealthFraction(record->health, record->maxHealth)
                                        : 0.0f);
}

int GetHealthState(lua_State* L) {
  const AIDamageRecord* record = HealthRecord();
  // With a record the code is 1, 2 or 3, so 0 tells a script that there is no record at all.
  return PushInteger(L, record != nullptr ? LuaFormulas::HealthStateCode(record->state) : 0);
}

int GetTargetIsBelow(lua_State* L) {
  CSoldierAIInterface* ai = SoldierAIOf();
  CSoldierAI* full = ai != nullptr ? ai->GetSoldierAI() : nullptr;
  // The query takes a reference, so the null test has to come first. It goes through
  // LuaBindings_TargetIsBelow, which leaves room for the replaceable question declared in the
  // bindings header.
  return PushFlag(L, full != nullptr && LuaBindings_TargetIsBelow(*full));
}

int GetStateVariable(lua_State* L) {
  const char* name = StringArgument(L, "Incorrect argument to function 'GetStateVariable'",
                                    "Parameter passed to 'GetStateVariable' should be string");
  return PushFloat(L, ScriptVariable(name));
}

// A script object of the named class (no parent chain) told of the character's own, and the
// character's told of it; nothing without a script object of the character's or a class that
// cannot be made.
int StartScriptDeath(lua_State* L) {
  const char* className = StringArgument(L, "Incorrect argument to function 'StartScriptDeath'",
                                         "Parameter passed to 'StartScriptDeath' should be string");
  CCharacter* character = Character();
  ScriptObject* own = character != nullptr ? character->GetScriptObjectRef() : nullptr;
  // Tested before anything is created, so no death object comes into being without a character's
  // object to tell.
  if (own == nullptr) return 0;
  ScriptObject* death = nullptr;
  // Both signs of failure are checked, a non-zero result and an object left null, and either ends
  // the call quietly instead of raising a Lua error.
  if (ScriptObject_Create(className, &death, nullptr, nullptr) != 0 || death == nullptr) return 0;
  // The character's object learns of the death object before that one is started, and the death
  // object gets its owner last. Objects travel as integer addresses in the message arguments, and
  // SendMessage takes the address of the pointer, hence the local variables.
  ScriptObject_SendMessage(&own, kDeathMessageToOwner, 0, reinterpret_cast<uintptr_t>(death));
  ScriptObject_SendMessage(&death, kDeathMessageStart, 0, 0);
  ScriptObject_SendMessage(&death, kDeathMessageOwner, reinterpret_cast<uintptr_t>(own),
                           reinterpret_cast<uintptr_t>(own));
  return 0;
}

// Accepts whatever it is given and returns nothing. It is registered so that scripts which call it
// do not fail on a missing global.
int RegisterMeleeAnim(lua_State* /*L*/) { return 0; }

// Only the argument check has an effect; the name itself is not used. The same holds for
// NPCDescribeHitReaction.
int NPCDescribeBlock(lua_State* L) {
  OneStringArgument(L, "Incorrect argument to function 'LUANPCDescribeBlock'",
                    "Parameter passed to 'LUANPCDescribeBlock' should be string [name of player "
                    "block animation]");
  return 0;
}

int NPCDescribeHitReaction(lua_State* L) {
  OneStringArgument(L, "Incorrect argument to function 'LUANPCDescribeHitReaction'",
                    "Parameter passed to 'LUANPCDescribeHitReaction' should be string [name of "
                    "player hit reaction animation]");
  return 0;
}

// Needs only an animation graph, not a soldier. The table offers it to scripts under a second name
// as well, GetCorePose.
int NPCGetCorePose(lua_State* L) {
  const AnimGraphInstance* graph = Graph();
  return PushInteger(L, graph != nullptr ? graph->m_corePose : 0);
}

// The functions that answer nothing of their own: the call's last argument, or the function
// itself when it has none (its first upvalue).
int Inert(lua_State* L) {
  // For a call with (5, 7) the count is 2, so a copy of the argument at index 2, the 7, is
  // returned. The upvalue read otherwise is put there by RegisterFunction, so this function only
  // works when registered as kInert.
  const int count = lua_gettop(L);
  lua_pushvalue(L, count > 0 ? count : lua_upvalueindex(1));
  return 1;
}

int GetPlayerWeaponHasUpgrade(lua_State* L) {
  const char* name = StringArgument(L, "Incorrect argument to function 'GetAnimationSelector'",
                                    "Parameter passed to 'GetAnimationSelector' should be string");
  const uint32_t hash = Crc32String(name);
  const CWeapon* weapon = nullptr;
  // A player parent settles the matter: if that player has no current weapon the answer is 0, and
  // the character's own weapon is not tried.
  if (CPlayer* player = ParentPlayer()) {
    weapon = player->m_currentWeapon != nullptr ? player->m_currentWeapon->Weapon() : nullptr;
  } else if (CCharacter* character = Character()) {
    CPlayerWeapon* own = character->AsPlayerWeapon();
    weapon = own != nullptr ? own->Weapon() : nullptr;
  }
  bool found = false;
  // The weapon test sits in the loop condition, so without a weapon the loop does not start and
  // found stays false. Empty modifier slots are skipped, and the first match ends the search.
  for (int32_t i = 0; weapon != nullptr && i < weapon->ModifierCount() && !found; ++i) {
    const WeaponModifier* upgrade = weapon->GetModifier(i);
    found = upgrade != nullptr && upgrade->id == hash;
  }
  return PushFlag(L, found);
}

int GetMMGBlendParamX(lua_State* L) {
  const AnimGraphInstance* graph = Graph();
  return PushFloat(L, graph != nullptr ? graph->m_poseContext.blend[0] : 0.0f);
}

int GetMMGBlendParamY(lua_State* L) {
  const AnimGraphInstance* graph = Graph();
  return PushFloat(L, graph != nullptr ? graph->m_poseContext.blend[1] : 0.0f);
}

// The player's speed; it also sets the first-person animations' speed factor.
int GetPlayerSpeed(lua_State* L) {
  // Not const, unlike the player pointers in the queries below: ApplyMoveIntensity changes the
  // player, so adding or dropping a call is more than a matter of reading a value.
  CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->ApplyMoveIntensity() : 0.0f);
}

int GetPlayerHeadTurn(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->GetHeadTurnQuery() : 0.0f);
}

int GetPlayerHeadLook(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->GetHeadLookQuery() : 0.0f);
}

int GetPlayerStrafe(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->GetStrafeQuery() : 0.0f);
}

int GetPlayerTurnSpeed(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->GetTurnSpeedQuery() : 0.0f);
}

int GetPlayerLookSpeed(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->GetLookSpeedQuery() : 0.0f);
}

int GetPlayerHitReactionBlend(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->GetHitReactionBlendQuery() : 0.0f);
}

int GetMPAvatarSpeed(lua_State* L) {
  CAvatarBody* body = AvatarBody();
  // The speed is taken from the body's owner, not from the body itself.
  CGameObject* owner = body != nullptr ? body->GetOwner() : nullptr;
  if (owner == nullptr) return PushFloat(L, 0.0f);
  RQ::Vector3 velocity(0.0f, 0.0f, 0.0f);
  owner->GetVelocity(velocity);
  // The vertical part is left out, so a straight fall counts as standing still. A velocity of
  // (0.3, 0.4) per tick is 0.5 times the ticks per second.
  return PushFloat(L, LuaFormulas::HorizontalSpeed(velocity.x, velocity.y));
}

int GetMPAvatarPeek(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  // The lean takes away from the room to peek: at a half lean of -0.9 the limit is 0.6, so a peek
  // of 1 is reported as 0.6.
  return PushFloat(L, body != nullptr ? LuaFormulas::PeekWithinLean(body->Peek(), body->HalfLean()) : 0.0f);
}

int GetMPAvatarLean(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  return PushFloat(L, body != nullptr ? body->HalfLean() : 0.0f);
}

// The side word of the body's copy of its player's last damage.
int GetMPAvatarHitDirection(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  // Shifted by one as in GetHitLocation, with 0 left for a character that is no avatar body.
  return PushInteger(L, body != nullptr ? int64_t{body->DamageRecord().side} + 1 : 0);
}

// Gives the same value as GetMPAvatarFwdBlend; scripts know it under both names, so a change to
// one has to consider the other.
int GetMPAvatarMoveGroupBlend(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  return PushFloat(L, body != nullptr ? LuaFormulas::ForwardBlend(body->MoveAngle()) : 0.0f);
}

// The player's mounted-gun aim: X across (its yaw), Z up (its pitch).
int GetPlayerMMGControllerX(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->m_gunAimX : 0.0f);
}

// The script's Z is the member m_gunAimY.
int GetPlayerMMGControllerZ(lua_State* L) {
  const CPlayer* player = ParentPlayer();
  return PushFloat(L, player != nullptr ? player->m_gunAimY : 0.0f);
}

int GetMPAvatarStrafingDirection(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  // Covers the full circle, where the forward and backward blends each cover half: an angle of 0
  // gives 0.5 and a quarter turn to the positive side 0.75.
  return PushFloat(L, body != nullptr ? LuaFormulas::StrafingBlend(body->MoveAngle()) : 0.0f);
}

// A weight the body keeps itself, not derived here from the move angle as the two blends below
// are.
int GetMPAvatarFwdBckBlend(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  return PushFloat(L, body != nullptr ? body->BackwardWeight() : 0.0f);
}

int GetMPAvatarFwdBlend(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  return PushFloat(L, body != nullptr ? LuaFormulas::ForwardBlend(body->MoveAngle()) : 0.0f);
}

int GetMPAvatarBckBlend(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  // Around straight ahead the value jumps from one end to the other: an angle of -0.1 turns to
  // about 3.04 and gives 1, while 0.1 turns to about -3.04 and gives 0.
  return PushFloat(L, body != nullptr ? LuaFormulas::BackwardBlend(body->MoveAngle()) : 0.0f);
}

int GetMPAvatarIdleMvBlend(lua_State* L) {
  const CAvatarBody* body = AvatarBody();
  return PushFloat(L, body != nullptr ? body->MovingWeight() : 0.0f);
}

int GetRigHasFullVisibility(lua_State* L) {
  // Called only for its checks, which therefore raise even when the soldier occupies no rig. The
  // text is read again below because the comparison needs its length.
  StringArgument(L, "Incorrect argument to function 'GetRigHasFullVisibility'",
                 "Parameter passed to 'GetRigHasFullVisibility' should be string");
  size_t length = 0;
  const char* side = lua_tolstring(L, 1, &length);
  const CRuntimeRig* rig = OccupiedRig();
  return PushFlag(L, rig != nullptr && LuaFormulas::RigHasFullVisibility(rig->GetFlags(), side, length));
}

int GetIsNemesis(lua_State* L) {
  const CSoldierAIInterface* ai = SoldierAIOf();
  return PushFlag(L, ai != nullptr && ai->IsNemesis());
}

// The scene's first player in squad-command mode 2 (rally). On the dedicated server the first
// slot holds an avatar, which is no player of this kind: 0.
int GetRallyModeActive(lua_State* L) {
  const CPlayer* first = SceneRoot::GetPlayerByIndex(0);
  // The player is tested only for being there; the mode comes from the player services, which are
  // not asked without one.
  return PushFlag(L, first != nullptr && GetPlayerServices().GetSquadCommandMode() == kRallyMode);
}

int GetAirDropRigType(lua_State* L) {
  const CRuntimeRig* rig = OccupiedRig();
  // 0 for a soldier in no rig as well as for a rig of any other kind.
  return PushInteger(L, rig != nullptr ? LuaFormulas::AirDropRigCode(rig->GetDefinitionType()) : 0);
}

// Takes what Lua hands an __index function, the table and then the key, which is why the name is
// the second argument. The answer is a number in every case, never nil, and comes from the same
// lookup as GetStateVariable.
int GlobalIndex(lua_State* L) {
  if (lua_gettop(L) != 2) return LuaRaise(L, "Incorrect argument to function 'LUA_getglobal'");
  if (!lua_isstring(L, 2)) {
    return LuaRaise(L, "Parameter 2 passed to 'LUA_getglobal' should be string [name of global]");
  }
  return PushFloat(L, ScriptVariable(lua_tostring(L, 2)));
}

// Tells RegisterFunction how to make the global: a bare C function, a closure that carries itself
// as an upvalue, or the value already stored under the name of the row before.
enum class Kind { kPlain, kInert, kSameAsPrevious };

struct GameFunction {
  const char* name;
  lua_CFunction function;
  Kind kind;
};

// Has to equal the number of rows. A surplus row does not compile, but a missing one leaves an
// entry with a null name that registration would still pass to Lua.
constexpr size_t kGameFunctionCount = 52;
// The order matters: row 0 is registered on its own by LuaGameFunctions_RegisterFirst, and a
// kSameAsPrevious row has to follow directly after the one it shares. The names are the globals
// that scripts call, so their spelling has to stay as it is.
const GameFunction kGameFunctions[kGameFunctionCount] = {
    {"SetStateChoice", &SetStateChoice, Kind::kPlain},
    {"GetWeaponType", &GetWeaponType, Kind::kPlain},
    {"GetMPWeaponType", &GetMPWeaponType, Kind::kPlain},
    {"GetBulletType", &GetBulletType, Kind::kPlain},
    {"GetHitLocation", &GetHitLocation, Kind::kPlain},
    {"GetFireAnimation", &GetFireAnimation, Kind::kPlain},
    {"GetHitIntensity", &GetHitIntensity, Kind::kPlain},
    {"GetHitDamage", &GetHitDamage, Kind::kPlain},
    {"GetHitDirection", &GetHitDirection, Kind::kPlain},
    {"GetHitType", &GetHitType, Kind::kPlain},
    {"GetHealthPercentage", &GetHealthPercentage, Kind::kPlain},
    {"GetHealthState", &GetHealthState, Kind::kPlain},
    {"GetTargetIsBelow", &GetTargetIsBelow, Kind::kPlain},
    {"GetStateVariable", &GetStateVariable, Kind::kPlain},
    {"StartScriptDeath", &StartScriptDeath, Kind::kPlain},
    {"RegisterMeleeAnim", &RegisterMeleeAnim, Kind::kPlain},
    {"NPCDescribeBlock", &NPCDescribeBlock, Kind::kPlain},
    {"NPCDescribeHitReaction", &NPCDescribeHitReaction, Kind::kPlain},
    {"NPCGetCorePose", &NPCGetCorePose, Kind::kPlain},
    {"GetCorePose", &NPCGetCorePose, Kind::kSameAsPrevious},
    {"GetPlayerWeaponState", &Inert, Kind::kInert},
    {"GetPlayerWeaponCondtion", &Inert, Kind::kInert},
    {"GetPlayerWeaponHand", &Inert, Kind::kInert},
    {"GetPlayerWeaponAnimIndex", &Inert, Kind::kInert},
    {"GetPlayerWeaponIsDualReload", &Inert, Kind::kInert},
    {"GetPlayerWeaponHasUpgrade", &GetPlayerWeaponHasUpgrade, Kind::kPlain},
    {"GetPlayerAttachingUpgrade", &Inert, Kind::kInert},
    {"GetMMGBlendParamX", &GetMMGBlendParamX, Kind::kPlain},
    {"GetMMGBlendParamY", &GetMMGBlendParamY, Kind::kPlain},
    {"GetPlayerSpeed", &GetPlayerSpeed, Kind::kPlain},
    {"GetPlayerHeadTurn", &GetPlayerHeadTurn, Kind::kPlain},
    {"GetPlayerHeadLook", &GetPlayerHeadLook, Kind::kPlain},
    {"GetPlayerStrafe", &GetPlayerStrafe, Kind::kPlain},
    {"GetPlayerTurnSpeed", &GetPlayerTurnSpeed, Kind::kPlain},
    {"GetPlayerLookSpeed", &GetPlayerLookSpeed, Kind::kPlain},
    {"GetPlayerHitReactionBlend", &GetPlayerHitReactionBlend, Kind::kPlain},
    {"GetMPAvatarSpeed", &GetMPAvatarSpeed, Kind::kPlain},
    {"GetMPAvatarPeek", &GetMPAvatarPeek, Kind::kPlain},
    {"GetMPAvatarLean", &GetMPAvatarLean, Kind::kPlain},
    {"GetMPAvatarHitDirection", &GetMPAvatarHitDirection, Kind::kPlain},
    {"GetMPAvatarMoveGroupBlend", &GetMPAvatarMoveGroupBlend, Kind::kPlain},
    {"GetPlayerMMGControllerX", &GetPlayerMMGControllerX, Kind::kPlain},
    {"GetPlayerMMGControllerZ", &GetPlayerMMGControllerZ, Kind::kPlain},
    {"GetMPAvatarStrafingDirection", &GetMPAvatarStrafingDirection, Kind::kPlain},
    {"GetMPAvatarFwdBckBlend", &GetMPAvatarFwdBckBlend, Kind::kPlain},
    {"GetMPAvatarFwdBlend", &GetMPAvatarFwdBlend, Kind::kPlain},
    {"GetMPAvatarBckBlend", &GetMPAvatarBckBlend, Kind::kPlain},
    {"GetMPAvatarIdleMvBlend", &GetMPAvatarIdleMvBlend, Kind::kPlain},
    {"GetRigHasFullVisibility", &GetRigHasFullVisibility, Kind::kPlain},
    {"GetIsNemesis", &GetIsNemesis, Kind::kPlain},
    {"GetRallyModeActive", &GetRallyModeActive, Kind::kPlain},
    {"GetAirDropRigType", &GetAirDropRigType, Kind::kPlain},
};

const char* const* FunctionNames() {
  static const char* names[kGameFunctionCount] = {};
  // Filled on the first call; a null first name marks the array as still empty. Being static, it
  // stays valid for callers that keep the pointer. There is no lock, which fits use from the main
  // thread only.
  if (names[0] == nullptr) {
    for (size_t i = 0; i < kGameFunctionCount; ++i) names[i] = kGameFunctions[i].name;
  }
  return names;
}

// Each case leaves exactly one value on the stack for lua_setglobal to pop, so registration leaves
// the stack as it found it. A new kind has to keep to that.
void RegisterFunction(lua_State* L, size_t index) {
  const GameFunction& entry = kGameFunctions[index];
  switch (entry.kind) {
    case Kind::kPlain:
      lua_pushcfunction(L, entry.function);
      break;
    case Kind::kInert:
      // Its own value as its first upvalue.
      lua_pushnil(L);
      // A closure cannot hold itself before it exists, so it is made with nil in its upvalue. A
      // copy of it is then pushed, and lua_setupvalue pops that copy into the closure now at -2.
      lua_pushcclosure(L, entry.function, 1);
      lua_pushvalue(L, -1);
      lua_setupvalue(L, -2, 1);
      break;
    case Kind::kSameAsPrevious:
      // Reads the global back instead of pushing the function again, so both names hold the same
      // value. The row before must already be registered, and row 0 cannot be of this kind.
      lua_getglobal(L, kGameFunctions[index - 1].name);
      break;
  }
  lua_setglobal(L, entry.name);
}

}  // namespace

// Separate from the rest so that the caller can do its own work on the state between the two.
void LuaGameFunctions_RegisterFirst(lua_State* L) { RegisterFunction(L, 0); }

int LuaGameFunctions_GlobalIndex(lua_State* L) { return GlobalIndex(L); }

void LuaGameFunctions_RegisterRest(lua_State* L) {
  // Starts at 1, leaving row 0 to LuaGameFunctions_RegisterFirst, and goes upward so that a shared
  // row finds its predecessor in place.
  for (size_t i = 1; i < kGameFunctionCount; ++i) RegisterFunction(L, i);
}

// A caller that does not need the number may pass a null count.
const char* const* LuaBindings_FunctionNames(size_t* count) {
  if (count != nullptr) *count = kGameFunctionCount;
  return FunctionNames();
}
