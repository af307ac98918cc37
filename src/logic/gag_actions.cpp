/*
 * Supplies a set of scripted actions that level data can place in a gag, and the table that maps
 * each class hash to the function that builds it. An action reads its parameters from its world
 * entry when it is built, and does its work later in Run, mostly by calling the level services,
 * the first local player or a group message. RunGagAction wraps that call and keeps the action's
 * state. An action that makes the script wait or hands the entity over clears the continue flag;
 * the others leave it as the caller set it. GagActions_Register has to run before the registry can
 * build these kinds.
 */
#include "logic/gag_actions.h"

#include <cmath>
#include <new>
#include <strings.h>

#include "engine/name_hash.h"
#include "logic/game_mode_services.h"
#include "logic/gag_nodes.h"
#include "logic/level_node_services.h"
#include "object/data/property_database.h"
#include "object/data/world_entry.h"
#include "object/entity/event_receiver.h"
#include "object/props/mesh_actor.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/player.h"
#include "player/player_interface.h"

namespace {

// The list property shared by the kinds that address a group: the message wait, the group gag
// start, the object handover and the soldier name pair.
constexpr uint32_t kGagGroupList = 0xAC016BC1u;
// Ticks per second. Level data gives durations in seconds and the services and entities take
// ticks, so a wait of 2 becomes 119.88.
constexpr float kGagTicks = 59.94f;

// ---- parameters ----

FlexPropHandle GagProps(const WorldEntry* entry) {
  return entry != nullptr ? entry->instance : nullptr;
}
bool GagBool(const WorldEntry* entry, uint32_t hash) {
  return FlexProp_GetBool(GagProps(entry), hash);
}
float GagFloat(const WorldEntry* entry, uint32_t hash) {
  return FlexProp_GetFloat(GagProps(entry), hash);
}
uint32_t GagUInt(const WorldEntry* entry, uint32_t hash) {
  return FlexProp_GetUInt(GagProps(entry), hash);
}
// Ids are read through the entry itself, not its property instance, so a null entry needs its own
// test here and gives 0.
uint32_t GagId(const WorldEntry* entry, uint32_t hash) {
  return entry != nullptr ? entry->GetIdProperty(hash) : 0;
}
// Never returns null, so callers can hash or compare the result directly. The text is not copied:
// an action that keeps the pointer relies on the property data outliving it.
const char* GagString(const WorldEntry* entry, uint32_t hash) {
  const char* text = FlexProp_GetString(GagProps(entry), hash);
  return text != nullptr ? text : "";
}
const FlexPropList kGagEmptyList = {0, nullptr};
// Null entry, missing list, zero or negative count and null ids all end as the shared empty list.
// Callers can therefore read count and loop over ids without a test of their own.
const FlexPropList* GagList(const WorldEntry* entry, uint32_t hash) {
  const FlexPropList* list = entry != nullptr ? entry->GetListProperty(hash) : nullptr;
  return list != nullptr && list->count > 0 && list->ids != nullptr ? list : &kGagEmptyList;
}

// One message to every id of the group (an empty group reaches every subscriber).
void GagSendToGroup(CObjectMessage& message, const FlexPropList* groups) {
  // The senders pass the same list's count to the message constructor, so the number announced
  // there and the number of recipients added here agree.
  for (int32_t i = 0; i < groups->count; ++i) message.AddRecipient(groups->ids[i]);
  SendEvent(message);
}

// The local player behind the scene's first player; null for none or a networked avatar.
CPlayer* GagFirstPlayer() {
  GameModeServices& scene = CurrentGameModeServices();
  if (scene.ScenePlayerCount() <= 0) return nullptr;
  CGameObject* first = scene.ScenePlayer(0);
  // Looked up again on each call and not cached, so an action acts on whoever is first in the
  // scene when it runs. Callers must handle null.
  PlayerInterface* player = first != nullptr ? first->AsPlayerInterface() : nullptr;
  return player != nullptr ? player->GetLocalPlayer() : nullptr;
}

// One instantiation per kind gives the table plain functions of a single signature. A failed
// allocation comes back as null, not as an exception.
template <typename Action>
CGagAction* GagMake(WorldEntry* entry) {
  return new (std::nothrow) Action(entry);
}

// ---- the kinds ----

class CGagRandomWait final : public CGagAction {
 public:
  // Both bounds are converted to ticks once, here, so Run draws directly in ticks.
  explicit CGagRandomWait(const WorldEntry* entry)
      : shortest_(GagFloat(entry, 0xECA06A44u) * kGagTicks),
        longest_(GagFloat(entry, 0x5586F135u) * kGagTicks) {}
  void Run(CScriptEntity* entity, bool* continueFlag) override {
    const float ticks = CurrentLevelNodeServices().RandomRange(shortest_, longest_);
    // A draw of zero or less, or one that is not a number, means no wait: the continue flag stays
    // untouched and the script goes on at once.
    if (!(ticks > 0.0f)) return;
    *continueFlag = false;
    entity->Wait(ticks);
  }

 private:
  float shortest_;
  float longest_;
};

// Halts the script until the event arrives. The flag is cleared unconditionally, since there is no
// case in which this kind lets the run go on by itself.
class CGagWaitForMessage final : public CGagAction {
 public:
  explicit CGagWaitForMessage(const WorldEntry* entry)
      : groups_(GagList(entry, kGagGroupList)), eventId_(GagId(entry, 0x790009E3u)) {}
  void Run(CScriptEntity* entity, bool* continueFlag) override {
    *continueFlag = false;
    // An empty group is handed over as a null pointer, not as a list with a count of 0.
    entity->WaitForEvent(eventId_, groups_->count > 0 ? groups_ : nullptr);
  }

 private:
  const FlexPropList* groups_;
  uint32_t eventId_;
};

class CGagStartGroupGag final : public CGagAction {
 public:
  explicit CGagStartGroupGag(const WorldEntry* entry)
      : name_(GagString(entry, 0xA4458B81u)), groups_(GagList(entry, kGagGroupList)) {}
  void Run(CScriptEntity*, bool*) override {
    // The gag travels as the hash of its name, unlike the play action below, which passes the text
    // to start a gag on its own entity.
    StartGagMessage message(Crc32String(name_), groups_->count);
    GagSendToGroup(message, groups_);
  }

 private:
  const char* name_;
  const FlexPropList* groups_;
};

class CGagPlayGag final : public CGagAction {
 public:
  explicit CGagPlayGag(const WorldEntry* entry) : name_(GagString(entry, 0xA4458B81u)) {}
  void Run(CScriptEntity* entity, bool* continueFlag) override {
    // The old run stops here; the named gag takes the entity over.
    *continueFlag = false;
    GagNode_StartByName(*entity, name_);
  }

 private:
  const char* name_;
};

// Swaps the mesh of the entity the script runs on. Only the hash of the file's base name is kept,
// so Run does no string work.
class CGagSetModel final : public CGagAction {
 public:
  explicit CGagSetModel(const WorldEntry* entry)
      : model_(FileBaseNameHash(GagString(entry, 0x2B6E9740u))) {}
  void Run(CScriptEntity* entity, bool*) override {
    // Scripts can run on objects that are not level entities; for those the cast gives null and
    // the action does nothing.
    if (auto* level = dynamic_cast<CLevelEntity*>(entity->GetGameObject())) {
      level->SetMeshActorType(model_);
    }
  }

 private:
  uint32_t model_;
};

class CGagCameraShake final : public CGagAction {
 public:
  explicit CGagCameraShake(const WorldEntry* entry)
      : rate_(GagFloat(entry, 0xA48E3AB0u)), strength_(GagFloat(entry, 0x6B433A31u)),
        seconds_(GagFloat(entry, 0x7F29E296u)) {}
  void Run(CScriptEntity*, bool*) override {
    // The second argument is rate times duration, a total over the whole shake, and only the last
    // is in ticks. A rate of 10 over 0.5 seconds passes 5 and 29.97.
    CurrentLevelNodeServices().ShakeFirstCamera(strength_, rate_ * seconds_, seconds_ * kGagTicks);
  }

 private:
  float rate_;
  float strength_;
  float seconds_;
};

class CGagSlowMotion final : public CGagAction {
 public:
  explicit CGagSlowMotion(const WorldEntry* entry)
      : scale_(GagFloat(entry, 0xE5F03EB3u)), in_(GagFloat(entry, 0x6061019Au)),
        hold_(GagFloat(entry, 0x5EC96C36u)), out_(GagFloat(entry, 0x6F1F0F1Cu)) {}
  void Run(CScriptEntity*, bool*) override {
    // The three phases are converted to ticks; the scale is a plain factor and goes through
    // unchanged.
    CurrentLevelNodeServices().SetSlowMotion(in_ * kGagTicks, hold_ * kGagTicks,
                                             out_ * kGagTicks, scale_);
  }

 private:
  float scale_, in_, hold_, out_;
};

class CGagSquadBehaviour final : public CGagAction {
 public:
  explicit CGagSquadBehaviour(const WorldEntry* entry)
      : squad_(GagId(entry, 0xE2531FD0u)), behaviour_(GagId(entry, 0xC2DDC2E6u)) {}
  void Run(CScriptEntity*, bool*) override {
    CurrentLevelNodeServices().SetSquadBehaviour(squad_, behaviour_);
  }

 private:
  uint32_t squad_;
  uint32_t behaviour_;
};

// Sends a named scene object to a group in an attach message. The name is resolved at run time, so
// an object that joined the scene after this action was built is still found; if none matches, no
// message is sent.
class CGagGiveObject final : public CGagAction {
 public:
  explicit CGagGiveObject(const WorldEntry* entry)
      : name_(GagString(entry, 0xE842B76Eu)), groups_(GagList(entry, kGagGroupList)) {}
  void Run(CScriptEntity*, bool*) override {
    CGameObject* object = Gag_FindSceneObject(name_);
    if (object == nullptr) return;
    AttachObjectMessage message(object, groups_->count);
    GagSendToGroup(message, groups_);
  }

 private:
  const char* name_;
  const FlexPropList* groups_;
};

class CGagSoldierNamePair final : public CGagAction {
 public:
  explicit CGagSoldierNamePair(const WorldEntry* entry)
      : first_(GagString(entry, 0x7012D5E8u)), second_(GagString(entry, 0xB63908E8u)),
        groups_(GagList(entry, kGagGroupList)),
        // True unless the level says 0.
        reset_(entry == nullptr || !entry->HasProperty(0xEE627B54u) ||
               GagBool(entry, 0xEE627B54u)) {}
  void Run(CScriptEntity*, bool*) override {
    SoldierNamePairMessage message(Crc32String(first_), Crc32String(second_), reset_,
                                   groups_->count);
    GagSendToGroup(message, groups_);
  }

 private:
  const char* first_;
  const char* second_;
  const FlexPropList* groups_;
  bool reset_;
};

// Fixes the first player to a point on a named scene object. Its flag changes are the exact mirror
// of those in the detach action, so a change to one set must be made in the other.
class CGagAttachPlayer final : public CGagAction {
 public:
  explicit CGagAttachPlayer(const WorldEntry* entry)
      : name_(GagString(entry, 0xE842B76Eu)), point_(GagUInt(entry, 0xDC5290AFu)) {}
  void Run(CScriptEntity*, bool*) override {
    CPlayer* player = GagFirstPlayer();
    if (player == nullptr) return;
    // Both lookups come before any change, so a missing object leaves the player's flags and
    // parent as they were.
    CGameObject* object = Gag_FindSceneObject(name_);
    if (object == nullptr) return;
    player->QueueAttachToPoint(object, 0, point_);
    player->SetFlags(PlayerFlag::kHeldInPlace | PlayerFlag::kDead);
    player->ClearFlags(PlayerFlag::kLifeBit100 | PlayerFlag::kLifeBit200);
  }

 private:
  const char* name_;
  uint32_t point_;
};

class CGagDetachPlayer final : public CGagAction {
 public:
  explicit CGagDetachPlayer(const WorldEntry*) {}
  void Run(CScriptEntity*, bool*) override {
    CPlayer* player = GagFirstPlayer();
    if (player == nullptr) return;
    const CGameObject* parent = player->Parent();
    // A player already directly under the scene root is not attached to anything, so the flags
    // stay as they are. Without this test a stray detach would clear kDead on a player who was
    // never attached.
    if (parent != nullptr && parent->IsSceneRoot()) return;
    player->QueueMoveToRoot();
    player->ClearFlags(PlayerFlag::kHeldInPlace | PlayerFlag::kDead);
    player->SetFlags(PlayerFlag::kLifeBit100 | PlayerFlag::kLifeBit200);
  }
};

class CGagPlayerRecover final : public CGagAction {
 public:
  explicit CGagPlayerRecover(const WorldEntry* entry)
      : flag_(GagBool(entry, 0x27BD3430u)), raised_(GagBool(entry, 0xCC55D6ADu)),
        standUp_(GagBool(entry, 0xB85E069Fu)) {}
  void Run(CScriptEntity*, bool*) override {
    CPlayer* player = GagFirstPlayer();
    if (player == nullptr) return;
    // The flag is set or cleared before RecoverPose, so that call sees the player in the new
    // state.
    if (flag_) {
      player->SetFlags(PlayerFlag::kDead);
    } else {
      player->ClearFlags(PlayerFlag::kDead);
    }
    CurrentLevelNodeServices().RecoverPose(*player, raised_, standUp_);
  }

 private:
  bool flag_, raised_, standUp_;
};

class CGagKillPlayer final : public CGagAction {
 public:
  explicit CGagKillPlayer(const WorldEntry* entry) : clearItems_(GagBool(entry, 0x3BF57880u)) {}
  void Run(CScriptEntity*, bool*) override {
    CPlayer* player = GagFirstPlayer();
    if (player == nullptr) return;
    // The item counter is cleared before the health loss, so whatever the loss sets off already
    // finds it cleared.
    if (clearItems_) CurrentLevelNodeServices().ClearItemCounter(*player);
    player->AddHealth(-1000.0f);
  }

 private:
  bool clearItems_;
};

class CGagShellShock final : public CGagAction {
 public:
  explicit CGagShellShock(const WorldEntry* entry) : kind_(GagUInt(entry, 0xBE0CF2BCu)) {}
  void Run(CScriptEntity*, bool*) override {
    if (CPlayer* player = GagFirstPlayer()) player->StartShellShock(static_cast<int32_t>(kind_));
  }

 private:
  uint32_t kind_;
};

class CGagWeaponModifier final : public CGagAction {
 public:
  explicit CGagWeaponModifier(const WorldEntry* entry) : id_(GagUInt(entry, 0x0F63CED7u)) {}
  void Run(CScriptEntity*, bool*) override {
    if (CPlayer* player = GagFirstPlayer()) {
      CurrentLevelNodeServices().GiveWeaponModifier(*player, id_);
    }
  }

 private:
  uint32_t id_;
};

class CGagInvulnerability final : public CGagAction {
 public:
  explicit CGagInvulnerability(const WorldEntry* entry)
      : on_(GagBool(entry, 0x7414FA07u)), seconds_(GagFloat(entry, 0xCFA6377Bu)) {}
  void Run(CScriptEntity*, bool*) override {
    LevelNodeServices& services = CurrentLevelNodeServices();
    // While the debug setting is on, this action changes nothing, so a script cannot switch the
    // protection off.
    if (services.DebugInvulnerable()) return;
    CPlayer* player = GagFirstPlayer();
    if (player == nullptr) return;
    if (on_) {
      player->SetInvulnerable(true, seconds_ * kGagTicks);
    } else {
      player->SetInvulnerable(false, 0.0f);
    }
  }

 private:
  bool on_;
  float seconds_;
};

// Takes no parameters and makes the same call as the invulnerability action does when switched on
// with 0 seconds. It does nothing in multiplayer.
class CGagProtectPlayer final : public CGagAction {
 public:
  explicit CGagProtectPlayer(const WorldEntry*) {}
  void Run(CScriptEntity*, bool*) override {
    if (CurrentLevelNodeServices().IsMultiplayer()) return;
    if (CPlayer* player = GagFirstPlayer()) player->SetInvulnerable(true, 0.0f);
  }
};

class CGagCameraView final : public CGagAction {
 public:
  explicit CGagCameraView(const WorldEntry* entry) : node_(GagUInt(entry, 0x695DE26Cu)) {}
  void Run(CScriptEntity*, bool*) override {
    CPlayer* player = GagFirstPlayer();
    // Written as a negated comparison so that a health value that is not a number is turned away
    // along with zero and below.
    if (player == nullptr || !(player->GetHealth() > 0.0f)) return;
    // A nonzero node starts the view, ending any squad command before the player is paused. Zero
    // is the way back and unpauses.
    if (node_ != 0) {
      CurrentLevelNodeServices().EndSquadCommand(*player);
      player->SetPaused(true, node_);
    } else {
      player->SetPaused(false, 0xFFFFFFFFu);
    }
  }

 private:
  uint32_t node_;
};

// Kinds whose work is drawn or heard on a console: nothing here.
class CGagNothing final : public CGagAction {
 public:
  explicit CGagNothing(const WorldEntry*) {}
  void Run(CScriptEntity*, bool*) override {}
};

// Class hash to maker. Two hashes share the play action, and the kinds with nothing to do here
// still have rows, so a level that uses them gets an action that runs and has no effect.
const GagActionMakerRow kGagActionRows[] = {
    {0x8672D41Fu, GagMake<CGagRandomWait>},
    {0x228D9E8Eu, GagMake<CGagWaitForMessage>},
    {0x280E091Eu, GagMake<CGagStartGroupGag>},
    {0x1EB30BD8u, GagMake<CGagPlayGag>},
    {0xADCD402Du, GagMake<CGagPlayGag>},
    {0xF8A0853Eu, GagMake<CGagSetModel>},
    {0x405F8BDFu, GagMake<CGagExplosion>},
    {0xC201A932u, GagMake<CGagCameraShake>},
    {0x7D8FEF0Eu, GagMake<CGagSlowMotion>},
    {0x44743239u, GagMake<CGagSquadBehaviour>},
    {0x9D8D3580u, GagMake<CGagGiveObject>},
    {0x67A41EE0u, GagMake<CGagSoldierNamePair>},
    {0x58EE759Au, GagMake<CGagAttachPlayer>},
    {0xAF351981u, GagMake<CGagDetachPlayer>},
    {0x5075F8AAu, GagMake<CGagPlayerRecover>},
    {0xDD34B67Bu, GagMake<CGagKillPlayer>},
    {0x9D6B42B8u, GagMake<CGagShellShock>},
    {0x800B5FCEu, GagMake<CGagWeaponModifier>},
    {0x425CEF0Fu, GagMake<CGagInvulnerability>},
    {0x88A8A483u, GagMake<CGagProtectPlayer>},
    {0xAFDF9739u, GagMake<CGagCameraView>},
    {0x5EA78889u, GagMake<CGagNothing>},
    {0xA86D816Eu, GagMake<CGagNothing>},
    {0x7C5BD79Bu, GagMake<CGagNothing>},
    {0x939C4BB0u, GagMake<CGagNothing>},
    {0xB7B478D0u, GagMake<CGagNothing>},
    {0xDE027320u, GagMake<CGagNothing>},
    {0x3BDB40CFu, GagMake<CGagNothing>},
    {0xD8E4F698u, GagMake<CGagNothing>},
    {0x93817A60u, GagMake<CGagNothing>},
    {0x33122F8Du, GagMake<CGagNothing>},
    {0xFFF23241u, GagMake<CGagNothing>},
    {0x8CDD97CBu, GagMake<CGagNothing>},
    {0xBF44B447u, GagMake<CGagNothing>},
};
constexpr std::size_t kGagActionRowCount = sizeof kGagActionRows / sizeof kGagActionRows[0];
// Adding or removing a row must change this number too, otherwise the build stops.
static_assert(kGagActionRowCount == 34, "the kinds the registry does not build in");

}  // namespace

CGagExplosion::CGagExplosion(const WorldEntry* entry)
    : radius_(GagFloat(entry, 0x3CD06B6Cu)), strength_(GagFloat(entry, 0x1664515Au)),
      type_(GagUInt(entry, 0xBD50B5EDu)) {}

// Sets off an explosion at the entity's current position. The member is filled before the values
// are tested, so a refused run still leaves them in it.
void CGagExplosion::Run(CScriptEntity* entity, bool*) {
  RQ::Vector3 position{0.0f, 0.0f, 0.0f};
  entity->GetPosition(&position);
  explosion_.position = position;
  explosion_.radius = radius_;
  explosion_.damage = strength_;
  explosion_.damageKind = static_cast<int32_t>(type_);
  // A radius that is no distance would reach everything or nothing.
  if (!std::isfinite(radius_) || radius_ < 0.0f || !std::isfinite(strength_) ||
      !std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
    // Refused without an explosion. A radius of 0 and a negative strength both pass the test; only
    // a negative radius or a value that is not finite is stopped.
    return;
  }
  CurrentLevelNodeServices().Explode(explosion_);
}

// The count pointer is optional; the rows are static and stay owned by this table.
const GagActionMakerRow* GagActions_Rows(std::size_t* count) {
  if (count != nullptr) *count = kGagActionRowCount;
  return kGagActionRows;
}

// Only the first row is looked up, which is enough because all rows are registered in one call. A
// repeated call returns 0.
std::size_t GagActions_Register() {
  // Once: the table refuses a class it holds with a line of its own.
  if (GagAction_FindMaker(kGagActionRows[0].classHash) != nullptr) return 0;
  return GagAction_RegisterMakers(kGagActionRows, kGagActionRowCount);
}

const char* GagAction_StateText(const CGagAction& action) {
  return action.m_state == CGagAction::State::kRunning ? "Running" : "Stopped";
}

// The state reads as running only for the length of the Run call, so a script that is waiting
// shows its wait action as stopped. The action is written to after Run returns and must still
// exist then, even when Run has started another gag.
void RunGagAction(CGagAction& action, CScriptEntity* entity, bool* continueFlag) {
  action.m_state = CGagAction::State::kRunning;
  action.Run(entity, continueFlag);
  action.m_state = CGagAction::State::kStopped;
}

// Walks the scene from the root and returns the first object whose name matches, ignoring case;
// with duplicate names the walk order decides. The root itself is never compared. An empty name
// matches nothing, so an unset property does not pick up an unnamed object.
CGameObject* Gag_FindSceneObject(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  const CGameObject* root = &SceneRoot::Get();
  for (CGameObject* object = SceneIterator::Advance(root); object != nullptr;
       object = SceneIterator::Advance(object)) {
    const char* own = object->GetName();
    if (own != nullptr && strcasecmp(own, name) == 0) return object;
  }
  return nullptr;
}
