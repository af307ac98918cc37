#pragma once

// The levels the game knows, by name: one record per level, made from "data/game.xml" at
// start-up and from "level.ini" or the map cycle later. The main loop moves between levels by
// making a record current. Main thread only.

#include <cstdint>

// The idle level "1_99", where the server waits in its lobby.
constexpr uint32_t kIdleLevelHash = 0x5FB22CE7u;
constexpr const char* kIdleLevelName = "1_99";

// Level types.
constexpr int32_t kLevelTypeByName = 0;
constexpr int32_t kLevelTypeMultiplayer = 3;
constexpr int32_t kLevelTypeIdle = 4;

// The name-registry category under which level folders are found by their key.
constexpr uint32_t kLevelFolderCategory = 0xD78E8D3Fu;

// One level. The level settings of "data/game.xml" fill most fields (the XML layer's level
// vocabulary); the level list initialises a record from its name.
struct LevelRecord {
  // Level names are at most this long; longer ones are cut.
  static constexpr int kMaxNameLength = 63;

  int32_t levelType = 0;
  int32_t gameModeIndex = 0;
  int32_t threeValuedSetting = 0;
  int32_t word = 0;
  // The upper-case name hash: levels are stored and looked up under this one form.
  uint32_t nameHash = 0;
  uint32_t folderKey = 0;
  // The level that becomes the next level when this one becomes current.
  uint32_t linkedLevelHash = 0;
  uint32_t key = 0;
  uint32_t nameKeys[2] = {};
  int32_t levelKind = 0;
  int32_t secondWord = 0;
  float floatPairs[4][2] = {};
  int32_t levelNumber = 0;
  int32_t campaign = -1;
  int32_t mission = -1;
  int32_t intPair[2] = {};
  uint32_t moreNameKeys[2] = {};
  // One value per difficulty: the mission's accuracy in percent and its score value are
  // compared with them.
  int32_t accuracyThresholds[3] = {-1, -1, -1};
  int32_t scoreThresholds[3] = {-1, -1, -1};

  // A fresh record for the level of this name, written "%d_%d" (kind and number): its
  // campaign, game mode and folder follow from the numbers. A name without them gives kind
  // and number 0.
  void Init(const char* name);

  void SetAccuracyThresholds(int32_t easy, int32_t normal, int32_t hard) {
    accuracyThresholds[0] = easy;
    accuracyThresholds[1] = normal;
    accuracyThresholds[2] = hard;
  }
  void SetScoreThresholds(int32_t easy, int32_t normal, int32_t hard) {
    scoreThresholds[0] = easy;
    scoreThresholds[1] = normal;
    scoreThresholds[2] = hard;
  }
};

// The game-mode index that the tens digit of a multiplayer level's number gives; -1 for none.
int32_t LevelGameModeIndex(int32_t levelNumber);

class LevelList {
 public:
  // Room kept beside the levels of "data/game.xml": one for "level.ini" and one per entry of
  // the map cycle.
  static constexpr uint32_t kRoomAfterGameXml = 10;

  // Made for the number of levels that "data/game.xml" announces, with the idle level "1_99"
  // added. Without records (a count the GAME pool cannot hold) every addition fails.
  void Create(int32_t levelCount);
  bool Exists() const { return records_ != nullptr; }
  // The key that the "game" element of "data/game.xml" gives.
  void SetGameKey(uint32_t key) { gameKey_ = key; }
  uint32_t GameKey() const { return gameKey_; }

  // The record of the level; a new one of the level type when the list has none of that
  // name. None for an empty name or when the list is full.
  LevelRecord* AddLevel(const char* name, int32_t levelType);
  // Among the first Count() records; none when there is no such record.
  LevelRecord* FindByHash(uint32_t nameHash) const;
  // Makes the level with this name hash current (0: the first level); an unknown hash changes
  // nothing. The core game's next and previous level hashes and the settings' current level
  // hash follow.
  void MakeCurrent(uint32_t nameHash);
  void MakeCurrentByName(const char* name);

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  // None outside the records.
  LevelRecord* Record(uint32_t index) const;
  // The name as added; empty outside the records.
  const char* Name(uint32_t index) const;
  // The record of the hash becomes the linked one (none when unknown).
  void SetLinkedLevel(uint32_t nameHash) { linked_ = FindByHash(nameHash); }

  // None when no level is current.
  const LevelRecord* CurrentRecord() const { return current_; }
  const LevelRecord* PreviousRecord() const { return previous_; }
  const LevelRecord* LinkedRecord() const { return linked_; }
  // Level type of the current record; -1 when there is none.
  int32_t CurrentLevelType() const { return current_ != nullptr ? current_->levelType : -1; }

  // Back to no records at all.
  void Free();

 private:
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  LevelRecord* records_ = nullptr;
  LevelRecord* previous_ = nullptr;
  LevelRecord* current_ = nullptr;
  LevelRecord* linked_ = nullptr;
  // kNameSlot characters per record.
  char* names_ = nullptr;
  uint32_t gameKey_ = 0;
};

LevelList& GetLevelList();
