#pragma once

// The hills mode: up to ten hills that teams capture by standing on them alone. When one team
// owns every hill a countdown runs for that team; if it completes, the team wins. The
// countdown belongs to its team: an owner that turns straight to the other team (one hill
// captured within a frame) restarts it rather than winning the other's run. Hills hold their
// players weakly, each once; the dead stay listed, uncounted, and a leaver is forgotten
// through GameModes_ForgetPlayer. Main thread only.
// A networked session builds the network layer's hills, which announce occupancy and
// captures.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/mp_game_mode.h"
#include "object/base/weak_ref.h"

constexpr uint32_t kObjectiveHillTypeHash = 0x9FCC457Au;  // "ObjectiveHill"
constexpr int32_t kGameModeCodeHills = 9;

constexpr uint32_t kHillsPropCountdownSeconds = 0xC7DBF822u;
constexpr uint32_t kHillsPropCaptureSeconds = 0x9D06233Cu;
// On a hill's trigger: which announcer line names the hill.
constexpr uint32_t kHillsPropAnnouncerIndex = 0xA7E8EB9Du;

constexpr uint32_t kHillCapturedByAxisMessage = 0x55F0237Au;
constexpr uint32_t kHillCapturedByAlliedMessage = 0xCCF972C0u;
constexpr uint32_t kHillLostMessage = 0x22F713ECu;
constexpr uint32_t kHillSound = 0xBC46CCEFu;
constexpr int32_t kHillsAnnounceCountdown = 7;
constexpr int32_t kHillAnnouncerLines = 5;

constexpr int32_t kHillsCapacity = 10;
constexpr int32_t kHillPlayerCapacity = 32;

class MPGameModeHills;

class CObjectiveHill : public CGameObject {
 public:
  // Queued into the scene; the mode deletes it.
  CObjectiveHill(MPGameModeHills& mode, int32_t index);

  void Update(float dt) override;
  virtual void OnPlayerEnter(CGameObject* player);
  virtual void OnPlayerLeave(const CGameObject* player);
  virtual void OnCaptured(int32_t team);

  void CountOccupants();
  void ForgetPlayer(const CGameObject* player);

  void SetAnnouncerIndex(uint32_t index) { announcerIndex_ = index; }
  void SetHillPosition(const RQ::Vector3& at) { position_ = at; }
  void SetLimit(float ticks) { limit_ = ticks; }

  uint32_t AnnouncerIndex() const { return announcerIndex_; }
  const RQ::Vector3& HillPosition() const { return position_; }
  int32_t Owner() const { return owner_; }
  int32_t Index() const { return index_; }
  float Limit() const { return limit_; }
  float Counter() const { return counter_; }
  int32_t AlliedCount() const { return alliedCount_; }
  int32_t AxisCount() const { return axisCount_; }
  int32_t PlayerCount() const;
  bool IsListed(const CGameObject* player) const;

 private:
  void SendToNode(uint32_t messageId);

  uint32_t announcerIndex_ = 0;
  MPGameModeHills& mode_;
  int32_t owner_ = 0;
  int32_t index_;
  float limit_ = 0.0f;
  float counter_ = 0.0f;
  int32_t alliedCount_ = 0;
  int32_t axisCount_ = 0;
  CWeakRef<CGameObject> players_[kHillPlayerCapacity];
  RQ::Vector3 position_;
  bool warnedFull_ = false;
};

class MPGameModeHills final : public MPGameMode {
 public:
  explicit MPGameModeHills(ScriptObject* object);
  ~MPGameModeHills() override;

  void Update(float dt) override;

  // --- the table's actions ---
  void SetUp();
  void OnHillEntered(const CMessage& message);
  void OnHillLeft(const CMessage& message);

  // The owner of hill 0 when every hill has that owner; else 0.
  int32_t AllHillsOwner() const;
  void SetHillOwner(int32_t index, int32_t team);
  void ForgetPlayer(const CGameObject* player);

  bool Done() const { return done_ != 0; }
  bool Running() const { return running_ != 0; }
  float Elapsed() const { return elapsed_; }
  float CountdownTime() const { return countdownTime_; }
  float HillCaptureTime() const { return hillCaptureTime_; }
  int32_t HillCount() const { return hillCount_; }
  uint32_t HillId(int32_t index) const { return hillIds_[index]; }
  CObjectiveHill* Hill(int32_t index) const { return hills_[index]; }
  int32_t HillOwner(int32_t index) const { return hillOwners_[index]; }

  static const StateDef kInactive;
  static const StateDef kReady;

  static MPGameModeHills* FromOwner(void* owner) {
    return static_cast<MPGameModeHills*>(MPGameMode::FromOwner(owner));
  }

 private:
  // Every hill whose id is in the sending trigger's group list.
  template <typename Visit>
  void ForHillsOfSender(const CMessage& message, Visit visit);

  uint8_t running_ = 0;
  int32_t hillCount_ = 0;
  float countdownTime_ = 0.0f;
  float hillCaptureTime_ = 0.0f;
  float elapsed_ = 0.0f;
  uint8_t done_ = 0;
  int32_t hillOwners_[kHillsCapacity] = {};
  uint32_t hillIds_[kHillsCapacity];
  CObjectiveHill* hills_[kHillsCapacity] = {};
  // The team the running countdown is for.
  int32_t countingTeam_ = 0;
};

// The factory of "ObjectiveHill": the hills mode with its hills; it sets code 9.
bool ObjectiveHill_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                           uintptr_t reserved);

// The live mode when it is the hills mode; null otherwise.
MPGameModeHills* HillsGameMode();
