#pragma once

// The level nodes that make soldiers speak. A speaker zone tracks the characters its trigger
// volume reports and picks one of its team (or its filter groups) as the speaker, which other
// nodes then ask it for. A voice-line zone tracks the soldiers that qualify, and while a player
// stands in it too, waits its delay and has the first of them speak its line: the soldier is
// marked as speaking and the zone's targets hear when the line starts and when it is over.
// With the server's empty audio layer no line plays, and the zone counts it as 600 ticks long.
// Both run a table state machine under a root state AllStates and come from the GAME pool.
// Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/base/weak_ref.h"
#include "object/data/property_database.h"
#include "object/entity/event_timer.h"
#include "object/entity/message.h"
#include "object/entity/script_entity.h"
#include "object/scene/game_object.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"

class CSoldier;
class RQSoundEntry;

constexpr uint32_t kSpeakerZoneTypeHash = 0x0AE0ACDEu;
constexpr uint32_t kVoiceLineZoneTypeHash = 0xA9D1BA99u;

// The events of the zones' tables beside the node framework's.
constexpr uint32_t kSpeakerQueryEvent = 0x480947D2u;
constexpr uint32_t kSpeakerTakenEvent = 0xE6D0E1B8u;
constexpr uint32_t kZoneRearmEvent = 0x66CCA673u;
constexpr uint32_t kZoneObjectRemovedEvent = 0x92E4C843u;
constexpr uint32_t kVoiceDelayOverEvent = 0x889E28A0u;
constexpr uint32_t kVoiceLineStartedEvent = 0x06B573DEu;
constexpr uint32_t kVoiceLineOverEvent = 0xCD2C8E09u;

// The zones' properties, read at their first event (id 1).
namespace VoiceZoneProp {
constexpr uint32_t kOnce = 0x6672B460u;            // flag
constexpr uint32_t kStartsActive = 0x3543808Eu;    // flag
constexpr uint32_t kTeam = 0x64D20921u;            // integer
constexpr uint32_t kFilter = 0x78685A2Bu;          // group list "Filter"
constexpr uint32_t kGroups = 0x56CAF643u;          // group list
constexpr uint32_t kNumber = 0x48980D64u;          // integer
constexpr uint32_t kMarkSpeaker = 0x65B3FB76u;     // flag
constexpr uint32_t kDelay = 0x735BAF9Fu;           // seconds
constexpr uint32_t kAlias = 0x78A04DC5u;           // name hash
constexpr uint32_t kTakenMessages = 0x99836DE6u;   // message list
constexpr uint32_t kTakenTargets = 0x92DE42F4u;    // group list
constexpr uint32_t kRearmMessages = 0xA7FF56AEu;   // message list
constexpr uint32_t kRearmTargets = 0x69A4F5ADu;    // group list
constexpr uint32_t kGag = 0xA4458B81u;             // string
}  // namespace VoiceZoneProp

// A voice-line zone's team that qualifies by the group list instead.
constexpr int32_t kVoiceZoneGroupTeam = 3;
// How long a line that did not play counts, in ticks (10 s).
constexpr float kVoiceLineSilentTicks = 600.0f;
// What a speaking soldier's voice-line state holds.
constexpr int32_t kVoiceLineSpeaking = 2;
// The instance notices the line callback wants: the ends, and the started notice.
constexpr uint32_t kVoiceLineCallbackMask = 19;

// Who may speak for a speaker zone: a team, and the groups one of which the speaker's group
// list must share (none: the team decides). The zone writes the chosen speaker, a game object,
// into the answer word (0 when none qualifies). A message of another class with the same id (a
// rig trigger's question) is not the zones' to answer.
class SpeakerQueryMessage final : public CQueryMessage {
 public:
  SpeakerQueryMessage(int32_t team, const FlexPropList* groups)
      : CQueryMessage(kSpeakerQueryEvent), team_(team), groups_(groups) {}
  int32_t Team() const { return team_; }
  const FlexPropList* Groups() const { return groups_; }
  CGameObject* Speaker() const { return reinterpret_cast<CGameObject*>(answer); }

 private:
  int32_t team_;
  const FlexPropList* groups_;
};

inline constexpr char kSpeakerZoneTag[] = "SpeakerZone";
inline constexpr char kVoiceLineZoneTag[] = "VoiceLineZone";

class SpeakerZone final : public CLightNode,
                          public CScriptEntity,
                          public PoolAllocated<kPoolGame, kSpeakerZoneTag> {
 public:
  static constexpr int32_t kSlots = 32;

  explicit SpeakerZone(ScriptObject* object);
  // Forgets every tracked character and the speaker.
  ~SpeakerZone() override;

  static const StateDef kAllStates;
  static const StateDef kDisabledState;
  static const StateDef kInactiveState;
  static const StateDef kActiveState;

  static SpeakerZone* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<SpeakerZone>(owner);
  }

  // A wait of the zone's gag that is over goes on with the gag; the rest to the table.
  void HandleEvent(const CMessage& message) override;

  // The table's actions.
  void ReadProperties();
  void Track(const CMessage& event, bool takeWhenQualifies);
  void Forget(const CMessage& event);
  void ForgetRemoved(const CMessage& message);
  void AddToCounter(int32_t step) { counter_ += step; }
  // The first tracked character that qualifies becomes the speaker: the gag of the zone starts
  // and the zone tells itself the speaker is taken; a once zone is then disabled.
  void TakeSpeaker();
  void AnswerQuery(const CMessage& message);
  // The chosen soldier's voice-line fields cleared, and the speaker forgotten.
  void ReleaseSpeaker();
  void SendTaken();
  void SendRearmed();
  bool Once() const { return once_ != 0; }

  // Whether the character qualifies by the zone's team and filter.
  bool Qualifies(const CGameObject* character) const;
  int32_t TrackedCount() const { return trackedCount_; }
  int32_t Counter() const { return counter_; }
  CGameObject* Speaker() const { return speaker_.get(); }
  CGameObject* TrackedAt(int32_t slot) const { return slots_[slot].get(); }

  // CScriptEntity: the zone's gag has no wait of its own.
  void StopGag() override { ClearGag(); }
  void GetPosition(RQ::Vector3* out) override;
  void GetTransform(RQ::Matrix4* out) override;
  void Wait(float ticks) override;
  CObservable* GetOwningObject() override { return nullptr; }

 private:
  CGameObject* FirstQualifying(int32_t team, const FlexPropList* filter) const;

  uint8_t once_ = 0;
  int32_t counter_ = 0;
  int32_t team_ = 0;
  const FlexPropList* filter_ = nullptr;
  const FlexPropList* secondList_ = nullptr;
  CWeakRef<CGameObject> slots_[kSlots];
  int32_t trackedCount_ = 0;
  CWeakRef<CGameObject> speaker_;
  CEventTimer waitTimer_;
};

class VoiceLineZone final : public CLightNode, public PoolAllocated<kPoolGame, kVoiceLineZoneTag> {
 public:
  static constexpr int32_t kSlots = 16;
  static constexpr uint8_t kOnceBit = 0x01;
  static constexpr uint8_t kMarkSpeakerBit = 0x02;
  static constexpr uint8_t kWantsToSpeakBit = 0x04;
  static constexpr uint8_t kStartsActiveBit = 0x08;

  explicit VoiceLineZone(ScriptObject* object);
  // Forgets every tracked character and the speakers; a soldier still speaking its line is
  // released.
  ~VoiceLineZone() override;

  static const StateDef kAllStates;
  static const StateDef kDisabledState;
  static const StateDef kInactiveState;
  static const StateDef kActiveState;

  static VoiceLineZone* FromOwner(void* owner) {
    return CReceiverFirstEntity::FromOwner<VoiceLineZone>(owner);
  }

  // The table's actions.
  void ReadProperties();
  void Track(const CMessage& event);
  void Forget(const CMessage& event);
  void ForgetRemoved(const CMessage& message);
  void AddToCounter(int32_t step) { counter_ += step; }
  // With a tracked soldier and a player in the zone: the first tracked soldier speaks, after
  // the delay when there is one.
  void TrySpeak();
  void DelayOver();
  void Speak(CSoldier* soldier);
  // The speaking soldier is released and the targets hear that the line is over.
  void LineOver();
  void SendStarted();
  void SetFlags(uint8_t bits) { flags_ |= bits; }
  void ClearFlags(uint8_t bits) { flags_ = static_cast<uint8_t>(flags_ & ~bits); }
  // Bit 2 takes the value of another bit.
  void WantToSpeakAs(uint8_t bit);

  bool Qualifies(const CGameObject* character) const;
  uint8_t Flags() const { return flags_; }
  int32_t TrackedCount() const { return trackedCount_; }
  int32_t Counter() const { return counter_; }
  int32_t Number() const { return number_; }
  CGameObject* TrackedAt(int32_t slot) const { return slots_[slot].get(); }
  CSoldier* ChosenSpeaker() const;
  CSoldier* SpeakingSoldier() const;
  const CEventTimer& DelayTimer() const { return delayTimer_; }
  const CEventTimer& LineTimer() const { return lineTimer_; }
  // Whether the zone still lives (the line callback's argument may outlive it).
  static bool IsLive(const VoiceLineZone* zone);

 private:
  void ReleaseSpeakingSoldier();

  uint8_t flags_ = 0;
  int32_t trackedCount_ = 0;
  int32_t counter_ = 0;
  int32_t team_ = 0;
  int32_t number_ = 0;
  const FlexPropList* groups_ = nullptr;
  CWeakRef<CGameObject> slots_[kSlots];
  CWeakRef<CGameObject> chosen_;
  CWeakRef<CGameObject> speaking_;
  CEventTimer delayTimer_;
  CEventTimer lineTimer_;
};

// A voice line's instance callback: code 2 or 16 (the line ended) tells the zone in the
// instance's second argument that the line is over.
void VoiceLineZone_LineCallback(RQSoundEntry* instance, uint32_t code);

// The class factories, registered under the zones' type hashes before main; asking keeps
// them linked, and answers whether both are registered.
bool VoiceZones_FactoriesRegistered();
