#pragma once

// The unlock table: what a single-player profile opens by playing. Mission locks hold the
// campaign missions (two sets of 3 campaigns x 15), award locks the 44 awards and appearance
// locks the 36 appearances of the appearance tables. "data/locks.xml" builds the award and
// appearance locks; the table makes the mission and campaign locks itself. Main thread only.

#include <cstdint>

#include "server/data/core_game_settings.h"
#include "server/data/unlock_locks.h"

// A campaign mission that opens once the campaign's rank reaches the required one.
class CMissionLock final : public CLockRecord {
 public:
  CMissionLock(int32_t campaign, int32_t row, int32_t requiredRank)
      : campaign(campaign), row(row), requiredRank(requiredRank) {}
  bool StillHolds() const override;

  int32_t campaign;
  int32_t row;
  int32_t requiredRank;
};

// A lock of a whole campaign, of kind 3, 4 or 5.
class CCampaignLock final : public CLockRecord {
 public:
  CCampaignLock(int32_t campaign, int32_t kind) : campaign(campaign), kind(kind) {}
  bool StillHolds() const override;

  int32_t campaign;
  int32_t kind;
};

class UnlockTable {
 public:
  static constexpr int32_t kCampaigns = 3;
  static constexpr int32_t kMissionLocksPerCampaign = 15;
  static constexpr int32_t kMissionRows = 3;
  static constexpr int32_t kMissionColumns = 5;

  UnlockTable() = default;
  // Frees every lock it holds.
  ~UnlockTable();
  UnlockTable(const UnlockTable&) = delete;
  UnlockTable& operator=(const UnlockTable&) = delete;

  // Before "data/locks.xml": the award and appearance locks emptied, the mission locks and
  // the campaign locks made anew. missionsOfFirstCampaign and missionsOfSecondCampaign place
  // the campaign locks.
  void Prepare(int32_t missionsOfFirstCampaign, int32_t missionsOfSecondCampaign);

  // Award lock i takes the lock and award number i the number when the slot is empty; true
  // when the table took the lock.
  bool RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t awardNumber);
  // The lock of an appearance hash: its place in the second-hash column, else 18 plus its
  // place in the first-hash column. A hash in neither is refused (false).
  bool RegisterAppearanceLock(uint32_t appearanceHash, CLockRecord* lock);

  // The locks whose settings flag is set are open and not new.
  void ApplySavedFlags(const SCoreGameSettings& settings);
  // Every lock whose condition is met opens; the award and appearance locks that opened set
  // their settings flag.
  void Evaluate(SCoreGameSettings& settings);
  // Every lock locked again.
  void Reset();
  // Every lock deleted.
  void FreeLocks();

  CLockRecord* MissionLock(int32_t campaign, int32_t index) const;
  CLockRecord* CampaignLock(int32_t campaign, int32_t index) const;
  CLockRecord* AwardLock(int32_t index) const;
  int32_t AwardNumber(int32_t index) const;
  CLockRecord* AppearanceLock(int32_t index) const;

 private:
  template <typename Visit>
  void ForEachLock(Visit visit);

  CLockRecord* missionLocks_[kCampaigns][kMissionLocksPerCampaign] = {};
  CLockRecord* campaignLocks_[kCampaigns][kMissionLocksPerCampaign] = {};
  CLockRecord* awardLocks_[kAwardUnlocks] = {};
  int32_t awardNumbers_[kAwardUnlocks] = {};
  CLockRecord* appearanceLocks_[kAppearanceUnlocks] = {};
};

// The program's table, made by the module initialiser list; none before and after.
void CreateUnlockTable();
void DeleteUnlockTable();
UnlockTable* GetUnlockTable();

// At start-up: prepares the table from the campaign tables, then parses "data/locks.xml".
void ReadLocksXml();
// After a single-player mission.
void EvaluateUnlocks();
// At shutdown, before the table itself goes.
void FreeUnlockLocks();

// "data/locks.xml" registers its locks in the program's table; false when no table took it.
bool UnlockTable_RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t awardNumber);
bool UnlockTable_RegisterAppearanceLock(uint32_t appearanceHash, CLockRecord* lock);
