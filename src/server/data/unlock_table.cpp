/*
 * Owns the lock records of missions, campaigns, awards and appearances and keeps their open state
 * in step with the settings flags. ReadLocksXml first calls Prepare, which builds the mission and
 * campaign locks and empties the other slots, and then parses the file whose locks arrive through
 * the register functions. Evaluate asks each lock whether it still holds, opens those that do not,
 * and records newly opened awards and appearances in the settings. The free functions work on one
 * program-wide table and tolerate its absence.
 */
#include "server/data/unlock_table.h"

#include <new>

#include "loading/xmlparser.h"
#include "platform/print.h"
#include "server/data/appearance_tables.h"
#include "server/data/campaign_tables.h"
#include "server/data/core_game.h"
#include "system/memory_manager.h"
#include "system/pool_object.h"

namespace {

// The rank a campaign needs for the mission in row r, column k (column 0 is never used).
constexpr int32_t kRequiredRank[UnlockTable::kMissionRows][UnlockTable::kMissionColumns] = {
    {0, 0, 1, 2, 2},
    {0, 0, 1, 2, 2},
    {0, 0, 1, 1, 3},
};
// The first mission of a later row needs the previous row finished.
constexpr int32_t kRowFinishedRank = 4;

// Matches the positions array in Prepare entry by entry.
constexpr int32_t kCampaignLockKinds[] = {3, 4, 5};

UnlockTable* gUnlockTable = nullptr;

// Puts the lock in the slot; a lock already there is deleted.
void Place(CLockRecord*& slot, CLockRecord* lock) {
  // The slot owns its lock, so the new one must not be the lock already there: it would be deleted
  // and then stored.
  delete slot;
  slot = lock;
}

void Open(CLockRecord& lock) {
  if (lock.StillHolds()) return;
  // Copying the old state marks a lock as new for one evaluation: locked 1 gives justUnlocked 1,
  // and the next pass copies 0. The copy therefore has to come before locked is cleared.
  lock.justUnlocked = lock.locked;
  lock.locked = 0;
}

}  // namespace

// Unspecified: the campaign ranks (GetRankForScore) and the mission results are kept, but
// nothing fixes how a mission or campaign lock compares with them, so these keep holding.
bool CMissionLock::StillHolds() const { return true; }
bool CCampaignLock::StillHolds() const { return true; }

UnlockTable::~UnlockTable() { FreeLocks(); }

// Visits empty slots too, so a visitor must expect null. The slot is passed by reference, which
// lets FreeLocks clear it in place.
template <typename Visit>
void UnlockTable::ForEachLock(Visit visit) {
  for (auto& campaign : missionLocks_) {
    for (CLockRecord*& lock : campaign) visit(lock);
  }
  for (auto& campaign : campaignLocks_) {
    for (CLockRecord*& lock : campaign) visit(lock);
  }
  for (CLockRecord*& lock : awardLocks_) visit(lock);
  for (CLockRecord*& lock : appearanceLocks_) visit(lock);
}

void UnlockTable::Prepare(int32_t missionsOfFirstCampaign, int32_t missionsOfSecondCampaign) {
  for (int32_t i = 0; i < kAwardUnlocks; ++i) {
    Place(awardLocks_[i], nullptr);
    awardNumbers_[i] = 0;
  }
  for (CLockRecord*& lock : appearanceLocks_) Place(lock, nullptr);

  for (int32_t c = 0; c < kCampaigns; ++c) {
    for (int32_t r = 0; r < kMissionRows; ++r) {
      for (int32_t k = 0; k < kMissionColumns; ++k) {
        CLockRecord* lock = nullptr;
        if (k > 0) {
          // Row 1, column 2 lands in slot 1 * 5 + 2 = 7 and asks for rank 1 in row 1. Row 0,
          // column 0 gets no lock, so slot 0 stays null.
          lock = new CMissionLock(c, r, kRequiredRank[r][k]);
        } else if (r > 0) {
          // Slot 5 (row 1, column 0) looks back at row 0 with rank 4.
          lock = new CMissionLock(c, r - 1, kRowFinishedRank);
        }
        Place(missionLocks_[c][r * kMissionColumns + k], lock);
      }
    }
  }

  // With 5 missions in the first campaign and 4 in the second, the positions are 3, 8 and 11; each
  // of the three campaigns gets the same ones.
  const int32_t positions[] = {3, missionsOfFirstCampaign + 3,
                               missionsOfFirstCampaign + missionsOfSecondCampaign + 2};
  for (int32_t c = 0; c < kCampaigns; ++c) {
    // The whole row is emptied first, since other mission counts would leave old locks at
    // positions not refilled below.
    for (CLockRecord*& lock : campaignLocks_[c]) Place(lock, nullptr);
    for (int32_t i = 0; i < 3; ++i) {
      // Positions outside 0 to 14 get no lock. If two coincide, the later kind replaces the
      // earlier: a first count of 0 puts both kind 3 and kind 4 at position 3.
      if (positions[i] < 0 || positions[i] >= kMissionLocksPerCampaign) continue;
      Place(campaignLocks_[c][positions[i]], new CCampaignLock(c, kCampaignLockKinds[i]));
    }
  }
}

// The first lock for an index wins. On false the caller still owns the lock and must free it.
bool UnlockTable::RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t awardNumber) {
  if (index < 0 || index >= kAwardUnlocks || awardLocks_[index] != nullptr) return false;
  awardLocks_[index] = lock;
  awardNumbers_[index] = awardNumber;
  return true;
}

bool UnlockTable::RegisterAppearanceLock(uint32_t appearanceHash, CLockRecord* lock) {
  // The second-hash column is searched first, so a hash found in both columns gets its slot there.
  // Unlike an award slot, an occupied slot here has its lock replaced.
  int32_t index = SecondColumnIndex(appearanceHash);
  if (index < 0) {
    index = FirstColumnIndex(appearanceHash);
    if (index >= 0) index += kAppearanceColumnLength;
  }
  if (index < 0) {
    PRINT_alert("UnlockTable - lock of the unknown appearance 0x%08x ignored\n", appearanceHash);
    return false;
  }
  Place(appearanceLocks_[index], lock);
  return true;
}

// Runs after the locks are registered, as empty slots are skipped. A flag of 0 leaves the lock
// alone, so moving to other settings needs Reset first.
void UnlockTable::ApplySavedFlags(const SCoreGameSettings& settings) {
  auto apply = [](CLockRecord* lock, uint8_t flag) {
    if (lock == nullptr || flag == 0) return;
    lock->justUnlocked = 0;
    lock->locked = 0;
  };
  for (int32_t i = 0; i < kAwardUnlocks; ++i) apply(awardLocks_[i], settings.awardUnlocks[i]);
  for (int32_t i = 0; i < kAppearanceUnlocks; ++i) {
    apply(appearanceLocks_[i], settings.appearanceUnlocks[i]);
  }
}

void UnlockTable::Evaluate(SCoreGameSettings& settings) {
  ForEachLock([](CLockRecord* lock) {
    if (lock != nullptr) Open(*lock);
  });
  // Flags are set here but not cleared, so earlier unlocks survive. Mission and campaign locks
  // have no settings flag.
  for (int32_t i = 0; i < kAwardUnlocks; ++i) {
    if (awardLocks_[i] != nullptr && awardLocks_[i]->justUnlocked != 0) {
      settings.awardUnlocks[i] = 1;
    }
  }
  for (int32_t i = 0; i < kAppearanceUnlocks; ++i) {
    if (appearanceLocks_[i] != nullptr && appearanceLocks_[i]->justUnlocked != 0) {
      settings.appearanceUnlocks[i] = 1;
    }
  }
}

// Keeps the lock objects and leaves the settings flags untouched.
void UnlockTable::Reset() {
  ForEachLock([](CLockRecord* lock) {
    if (lock == nullptr) return;
    lock->justUnlocked = 0;
    lock->locked = 1;
  });
}

void UnlockTable::FreeLocks() {
  // Slots become null, so the destructor can run this again after FreeUnlockLocks.
  ForEachLock([](CLockRecord*& lock) { Place(lock, nullptr); });
}

// Null means either an index out of range or an empty slot.
CLockRecord* UnlockTable::MissionLock(int32_t campaign, int32_t index) const {
  if (campaign < 0 || campaign >= kCampaigns || index < 0 || index >= kMissionLocksPerCampaign) {
    return nullptr;
  }
  return missionLocks_[campaign][index];
}

CLockRecord* UnlockTable::CampaignLock(int32_t campaign, int32_t index) const {
  if (campaign < 0 || campaign >= kCampaigns || index < 0 || index >= kMissionLocksPerCampaign) {
    return nullptr;
  }
  return campaignLocks_[campaign][index];
}

CLockRecord* UnlockTable::AwardLock(int32_t index) const {
  return index >= 0 && index < kAwardUnlocks ? awardLocks_[index] : nullptr;
}

int32_t UnlockTable::AwardNumber(int32_t index) const {
  return index >= 0 && index < kAwardUnlocks ? awardNumbers_[index] : 0;
}

CLockRecord* UnlockTable::AppearanceLock(int32_t index) const {
  return index >= 0 && index < kAppearanceUnlocks ? appearanceLocks_[index] : nullptr;
}

void CreateUnlockTable() {
  if (gUnlockTable != nullptr) return;
  gUnlockTable = CreateInPool<UnlockTable>(kPoolGame, "UnlockTable");
}

void DeleteUnlockTable() {
  DestroyInPool(kPoolGame, gUnlockTable);
}

UnlockTable* GetUnlockTable() { return gUnlockTable; }

// Prepare must come before parsing, because RegisterAwardLock refuses slots that are still filled.
// Without a table the file is parsed all the same, and the register functions below return false.
void ReadLocksXml() {
  if (gUnlockTable != nullptr) {
    // Every campaign table holds the same mission counts.
    const CampaignMissionTable* campaigns = GetCampaignMissionTable(0);
    gUnlockTable->Prepare(campaigns->MissionCount(0), campaigns->MissionCount(1));
  }
  XmlParser::ParseFile("data/locks.xml");
}

void EvaluateUnlocks() {
  if (gUnlockTable != nullptr) gUnlockTable->Evaluate(GetCoreGame().Settings());
}

void FreeUnlockLocks() {
  if (gUnlockTable != nullptr) gUnlockTable->FreeLocks();
}

// False leaves the lock with the caller, whether the table is absent or refused it.
bool UnlockTable_RegisterAwardLock(int32_t index, CLockRecord* lock, int32_t awardNumber) {
  return gUnlockTable != nullptr && gUnlockTable->RegisterAwardLock(index, lock, awardNumber);
}

bool UnlockTable_RegisterAppearanceLock(uint32_t appearanceHash, CLockRecord* lock) {
  return gUnlockTable != nullptr && gUnlockTable->RegisterAppearanceLock(appearanceHash, lock);
}
