/*
 * Runs a round in which teams fight to hold every hill. Trigger messages name a player and,
 * through the trigger's group list, the hills he entered or left. Each hill moves a signed counter
 * while one team stands on it alone, and reports captures and losses to the mode. The mode keeps
 * the owners in one array and runs a countdown while all of them are the same team, ending the
 * round when it completes. Enter and leave messages have rows only after level start has set up
 * the hills. Once the mode is done, neither hills nor countdown move.
 */
#include "logic/hills_mode.h"

#include "logic/net_objective_makers.h"
#include "object/data/world_entry.h"
#include "object/entity/object_message.h"
#include "object/entity/world.h"
#include "platform/print.h"
#include "player/player_interface.h"

namespace {

void HillsSetUp(void* owner, const CMessage&, const StateTransition&) {
  MPGameModeHills::FromOwner(owner)->SetUp();
}
void HillsEntered(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeHills::FromOwner(owner)->OnHillEntered(message);
}
void HillsLeft(void* owner, const CMessage& message, const StateTransition&) {
  MPGameModeHills::FromOwner(owner)->OnHillLeft(message);
}

const StateTransition kHillsInactiveRows[] = {
    {kLevelStartMessage, nullptr, &MPGameModeHills::kReady, HillsSetUp, 0},
    {0, nullptr, nullptr, nullptr, 0},
};
const StateTransition kHillsReadyRows[] = {
    {kTriggerMessage, nullptr, &MPGameModeHills::kReady, HillsEntered, 0},
    {kStopMessage, nullptr, &MPGameModeHills::kReady, HillsLeft, 0},
    {0, nullptr, nullptr, nullptr, 0},
};

bool HillsListHas(const FlexPropList* list, uint32_t id) {
  if (Node_ListIsEmpty(list)) return false;
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->ids[i] == id) return true;
  }
  return false;
}

// The player a hill trigger's message names: the word is his script object, read only once
// known live.
CGameObject* HillsPlayerOf(const CObjectMessage* m) {
  auto* record = reinterpret_cast<ScriptObject*>(m->m_param1);
  if (record == nullptr || !ScriptObject_IsLive(record)) return nullptr;
  const CObjectHandle handle(record->m_handle);
  auto* object = dynamic_cast<CGameObject*>(handle.Subject());
  if (object == nullptr || object->AsPlayerInterface() == nullptr) return nullptr;
  return object;
}

// The countdown display: the HUD's timer notifications, which draw nothing on this server.
void HillsCountdownHide() {}
void HillsCountdownReset(int32_t /*team*/) {}
void HillsCountdownSet(float /*ticks*/) {}
void HillsCountdownShow() {}

}  // namespace

// --- the hill ---

CObjectiveHill::CObjectiveHill(MPGameModeHills& mode, int32_t index) : mode_(mode), index_(index) {
  CurrentGameModeServices().QueueIntoScene(this);
}

int32_t CObjectiveHill::PlayerCount() const {
  int32_t count = 0;
  for (const CWeakRef<CGameObject>& player : players_) {
    if (player.get() != nullptr) ++count;
  }
  return count;
}

bool CObjectiveHill::IsListed(const CGameObject* player) const {
  for (const CWeakRef<CGameObject>& listed : players_) {
    // Empty entries read as null, so without this check a null player would match one of them.
    if (player != nullptr && listed.get() == player) return true;
  }
  return false;
}

void CObjectiveHill::OnPlayerEnter(CGameObject* player) {
  if (player != nullptr) {
    CWeakRef<CGameObject>* free = nullptr;
    bool listed = false;
    // The loop goes on past the first free entry because the player may be listed further along.
    // With entries {empty, A}, A entering again must be found at 1, not stored a second time at 0
    // and counted as two occupants.
    for (CWeakRef<CGameObject>& entry : players_) {
      if (entry.get() == player) listed = true;
      if (free == nullptr && entry.get() == nullptr) free = &entry;
    }
    if (!listed && free != nullptr) {
      *free = player;
    } else if (!listed && !warnedFull_) {
      warnedFull_ = true;
      PRINT_alert("WARNING: hill: more than %d players; the others are ignored\n",
                  kHillPlayerCapacity);
    }
  }
  CountOccupants();
}

void CObjectiveHill::OnPlayerLeave(const CGameObject* player) {
  ForgetPlayer(player);
  CountOccupants();
}

void CObjectiveHill::ForgetPlayer(const CGameObject* player) {
  if (player == nullptr) return;
  // The team counts keep their old values here. OnPlayerLeave recounts at once, and Update
  // recounts before it uses them.
  for (CWeakRef<CGameObject>& entry : players_) {
    if (entry.get() == player) entry = nullptr;
  }
}

void CObjectiveHill::CountOccupants() {
  // Rebuilt from zero each time, since a listed player can die or change team without an enter or
  // leave message.
  alliedCount_ = 0;
  axisCount_ = 0;
  for (const CWeakRef<CGameObject>& entry : players_) {
    CGameObject* object = entry.get();
    const PlayerInterface* p = object != nullptr ? object->AsPlayerInterface() : nullptr;
    if (p == nullptr || p->GetHealth() <= 0.0f) continue;
    if (p->GetTeam() == kGameModeTeamAllied) ++alliedCount_;
    if (p->GetTeam() == kGameModeTeamAxis) ++axisCount_;
  }
}

void CObjectiveHill::SendToNode(uint32_t messageId) {
  Message_SendToObject(messageId, mode_.HillId(index_), mode_.LevelObject(), 0, 0, 0);
}

void CObjectiveHill::OnCaptured(int32_t team) {
  if (team == kGameModeTeamAxis) {
    SendToNode(kHillCapturedByAxisMessage);
    // Setting the exact end value drops any overshoot, so the other team needs the full limit to
    // bring the counter back to 0.
    counter_ = limit_;
  } else {
    SendToNode(kHillCapturedByAlliedMessage);
    counter_ = -limit_;
  }
  owner_ = team;
  // The owner must be stored before AllHillsOwner is asked below. With owners {Allied, Axis} and
  // this capture turning the second to Allied, the answer is Allied and the hill's own line is
  // skipped.
  mode_.SetHillOwner(index_, team);
  GameModeServices& services = CurrentGameModeServices();
  // The mode's countdown line says it when this capture gives one team every hill.
  if (mode_.AllHillsOwner() == 0 && announcerIndex_ < static_cast<uint32_t>(kHillAnnouncerLines)) {
    services.PlayAnnouncerHillLine(0, static_cast<int32_t>(announcerIndex_), team);
  }
  services.PlaySoundEvent(kHillSound);
}

void CObjectiveHill::Update(float dt) {
  if (mode_.Done()) return;
  CountOccupants();
  // Allied pulls the counter down and Axis pushes it up. With both teams present, or nobody, it
  // holds its value and does not drift back to 0.
  if (alliedCount_ > 0 && axisCount_ == 0) counter_ -= dt;
  if (axisCount_ > 0 && alliedCount_ == 0) counter_ += dt;
  const int32_t owner = mode_.HillOwner(index_);
  // An owned hill is lost at 0 and captured only at the far end. With a limit of 300, an Allied
  // hill at -300 needs 300 ticks of Axis alone to become neutral and 300 more to become theirs. A
  // single dt of 600 does both in this call, so the mode can see the owner change with no neutral
  // frame between.
  if ((owner == kGameModeTeamAllied && counter_ >= 0.0f) ||
      (owner == kGameModeTeamAxis && counter_ <= 0.0f)) {
    SendToNode(kHillLostMessage);
    owner_ = 0;
    mode_.SetHillOwner(index_, 0);
    CurrentGameModeServices().PlaySoundEvent(kHillSound);
  }
  if (counter_ >= limit_) {
    if (owner_ != kGameModeTeamAxis) {
      OnCaptured(kGameModeTeamAxis);
    } else {
      // Holds the counter at the limit, so extra time alone on an owned hill builds no reserve.
      counter_ = limit_;
    }
  } else if (counter_ <= -limit_) {
    if (owner_ != kGameModeTeamAllied) {
      OnCaptured(kGameModeTeamAllied);
    } else {
      counter_ = -limit_;
    }
  }
}

// --- the mode ---

const StateDef MPGameModeHills::kInactive = {"Inactive", nullptr, kHillsInactiveRows,
                                             nullptr, nullptr, 0};
const StateDef MPGameModeHills::kReady = {"Ready", nullptr, kHillsReadyRows, nullptr, nullptr, 0};

MPGameModeHills* HillsGameMode() { return dynamic_cast<MPGameModeHills*>(CurrentGameMode()); }

bool ObjectiveHill_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                           uintptr_t reserved) {
  return GameMode_Factory<MPGameModeHills, kGameModeCodeHills>(object, typeHash, operation,
                                                               reserved);
}

MPGameModeHills::MPGameModeHills(ScriptObject* object) : MPGameMode(object) {
  for (uint32_t& id : hillIds_) id = static_cast<uint32_t>(-1);
  const FlexPropHandle properties = Node_Properties(object);
  hillCaptureTime_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kHillsPropCaptureSeconds));
  countdownTime_ = Node_SecondsToTicks(FlexProp_GetFloat(properties, kHillsPropCountdownSeconds));
  const FlexPropList* group = Node_GetList(object, kNodePropGroup);
  if (!Node_ListIsEmpty(group)) {
    for (int32_t i = 0; i < group->count; ++i) {
      if (hillCount_ >= kHillsCapacity) {
        PRINT_alert("WARNING: hills: more than %d hills; the others are ignored\n",
                    kHillsCapacity);
        break;
      }
      hillIds_[hillCount_] = group->ids[i];
      const NetObjectiveMakers& makers = InstalledNetObjectiveMakers();
      // A networked game takes its hill from the installed maker. Without a maker, or when it
      // returns null, a plain hill is built, so the entries below hillCount_ are not null and the
      // other methods use them unchecked.
      CObjectiveHill* hill = Services().IsNetworked() && makers.hill != nullptr
                                 ? makers.hill(*this, hillCount_)
                                 : nullptr;
      hills_[hillCount_] = hill != nullptr ? hill : new CObjectiveHill(*this, hillCount_);
      hills_[hillCount_]->SetLimit(hillCaptureTime_);
      ++hillCount_;
    }
  }
  Start(&kInactive);
}

// The mode owns its hills even though they queue themselves into the scene. Entries past
// hillCount_ are null, and deleting null does nothing.
MPGameModeHills::~MPGameModeHills() {
  for (CObjectiveHill*& hill : hills_) {
    delete hill;
    hill = nullptr;
  }
}

void MPGameModeHills::SetUp() {
  for (WorldEntry* entry = World_Begin(); entry != World_End(); ++entry) {
    if (!entry->IsBlitzkriegTrigger()) continue;
    const FlexPropList* group = entry->GetListProperty(kNodePropGroup);
    for (int32_t i = 0; i < hillCount_; ++i) {
      // One trigger can serve several hills and sets each of them. If several triggers list the
      // same hill id, the last one in world order decides its line and position.
      if (!HillsListHas(group, hillIds_[i])) continue;
      hills_[i]->SetAnnouncerIndex(FlexProp_GetUInt(entry->instance, kHillsPropAnnouncerIndex));
      RQ::Vector3 at;
      entry->GetPosition(&at);
      hills_[i]->SetHillPosition(at);
    }
  }
}

template <typename Visit>
void MPGameModeHills::ForHillsOfSender(const CMessage& message, Visit visit) {
  const CObjectMessage* m = message.GetObjectMessage();
  if (m == nullptr || m->m_sender == nullptr || m->m_sender->m_pInstance == nullptr) return;
  CGameObject* player = HillsPlayerOf(m);
  if (player == nullptr) return;
  const FlexPropList* group = m->m_sender->m_pInstance->GetListProperty(kNodePropGroup);
  for (int32_t i = 0; i < hillCount_; ++i) {
    if (HillsListHas(group, hillIds_[i])) visit(*hills_[i], player);
  }
}

void MPGameModeHills::OnHillEntered(const CMessage& message) {
  ForHillsOfSender(message, [](CObjectiveHill& hill, CGameObject* p) { hill.OnPlayerEnter(p); });
}

void MPGameModeHills::OnHillLeft(const CMessage& message) {
  ForHillsOfSender(message, [](CObjectiveHill& hill, CGameObject* p) { hill.OnPlayerLeave(p); });
}

int32_t MPGameModeHills::AllHillsOwner() const {
  if (hillCount_ <= 0) return 0;
  // Every owner is compared with the first, so a map of unowned hills also gives 0, and a lone
  // hill decides the answer by itself.
  for (int32_t i = 1; i < hillCount_; ++i) {
    if (hillOwners_[i] != hillOwners_[0]) return 0;
  }
  return hillOwners_[0];
}

void MPGameModeHills::SetHillOwner(int32_t index, int32_t team) {
  if (index >= 0 && index < kHillsCapacity) hillOwners_[index] = team;
}

void MPGameModeHills::ForgetPlayer(const CGameObject* player) {
  for (int32_t i = 0; i < hillCount_; ++i) hills_[i]->ForgetPlayer(player);
}

void MPGameModeHills::Update(float dt) {
  // Only its own end stops the countdown, not a round end pending from elsewhere.
  if (done_ != 0) return;
  const int32_t team = AllHillsOwner();
  if (team == 0) {
    if (running_ != 0) {
      running_ = 0;
      HillsCountdownHide();
    }
    return;
  }
  // The frame that starts or restarts the countdown adds no time. With a countdown of 300 and a dt
  // of 10, the round ends on the thirtieth update after this one.
  if (running_ == 0 || team != countingTeam_) {
    running_ = 1;
    countingTeam_ = team;
    elapsed_ = 0.0f;
    HillsCountdownReset(team);
    HillsCountdownSet(countdownTime_);
    HillsCountdownShow();
    Services().PlayAnnouncerEvent(kHillsAnnounceCountdown, team);
    return;
  }
  elapsed_ += dt;
  HillsCountdownSet(countdownTime_ - elapsed_);
  if (elapsed_ >= countdownTime_) {
    // Both this Update and the hills' Update return early once this is set, so the countdown ends
    // the round once and no hill changes hands afterwards.
    done_ = 1;
    EndRoundFor(team, nullptr);
  }
}
