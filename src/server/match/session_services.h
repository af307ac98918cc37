#pragma once

// Small services that the multiplayer rules, the game modes and the player code share: the
// friendly-fire split, the kill texts, the announcer cues, the two sides' objective lists,
// the sides' colours, the local player's set-up and the display hooks that do nothing on this
// server. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

class CGameObject;
class CPlayer;

// Friendly-fire types (bits 0 and 1 of the settings' flag byte).
constexpr int32_t kFriendlyFireOff = 0;
constexpr int32_t kFriendlyFireOn = 1;
constexpr int32_t kFriendlyFireReflective = 2;
constexpr int32_t kFriendlyFireSplit = 3;

// Splits the damage of a hit between team-mates by the friendly-fire type; returns the type.
// Off: only a player's own damage hurts (his grenade); on: the victim takes it; reflective:
// the attacker takes it; split: each takes half.
int32_t ApplyFriendlyFire(float damage, int32_t attackerIndex, int32_t victimIndex,
                          float* victimShare, float* attackerShare);

// A player's name and team code; other entities give no name and their own team.
std::u16string GetEntityNameAndTeam(CGameObject* entity, int32_t* team);
// The kill texts: one for everybody but the killer, and the killer's own.
void PostKillMessage(CGameObject* killer, CGameObject* victim);
// The text keys of the kill texts, found by the localised text layer.
uint32_t KillTextId(const char* key);

// The announcer's cues play through the sound events' announcer play (audio/sound_events.h).
// Cue of event 0 to 21 for team 1 (Allied) or any other team.
void PlayAnnouncerEvent(int32_t event, int32_t team);
// Cue of event 0 to 10 for player index 0 to 3.
void PlayAnnouncerTeamEvent(int32_t event, int32_t playerIndex);
// Kind 0 only: place 0 to 4 for team 1 or any other team.
void PlayAnnouncerPlace(int32_t kind, int32_t place, int32_t team);
// Announcer number cues 2 to 9; 4 to 7 are the round countdown.
void PlayAnnouncerNumber(int32_t number);
// The alias hash each of those plays; 0 where it plays nothing.
uint32_t AnnouncerEventCue(int32_t event, int32_t team);
uint32_t AnnouncerTeamEventCue(int32_t event, int32_t playerIndex);
uint32_t AnnouncerPlaceCue(int32_t kind, int32_t place, int32_t team);
uint32_t AnnouncerNumberCue(int32_t number);

// One side's objectives: at most 15; the side has done its part when the done entries reach
// the primary count.
class TeamObjectiveList {
 public:
  static constexpr int kCapacity = 15;
  struct Entry {
    uint8_t used = 0;
    uint32_t objectiveId = 0;
    uint8_t done = 0;
  };

  // Into the first free entry; while no primary count was set it follows the count. Nothing
  // when all entries are used.
  void Add(uint32_t objectiveId);
  // Every entry of the id is done; *allDone tells whether the done entries reach the primary
  // count (may be null).
  void MarkDone(uint32_t objectiveId, bool* allDone);
  void SetPrimaryCount(uint32_t count);
  // Set while a carried bomb of the side is armed.
  bool BombPlanted() const { return bombPlanted_ != 0; }
  void SetBombPlanted(bool on) { bombPlanted_ = on ? 1 : 0; }

  uint32_t Count() const { return count_; }
  uint32_t PrimaryCount() const { return primaryCount_; }
  const Entry& At(int index) const { return entries_[index]; }

 private:
  uint32_t count_ = 0;
  uint32_t primaryCount_ = 0;
  uint8_t primarySet_ = 0;
  uint8_t bombPlanted_ = 0;
  Entry entries_[kCapacity];
};

// The Allied and the Axis lists of a new session (GAME pool); the old ones go first.
void CreateTeamObjectiveLists();
void DeleteTeamObjectiveLists();
// Team code 1 or 2; none for any other or before the lists exist.
TeamObjectiveList* GetTeamObjectiveList(int32_t team);
// What the level logic's primary-count node does with its team code and count; a team code
// other than 1 or 2 changes nothing.
void SetTeamPrimaryCountNode(int32_t team, int32_t count);

// The sides' colours: a first and a second colour word per team index 0 to 3.
void ResetTeamTable();
void SetTeamColour(int32_t teamIndex, int32_t which, uint32_t colour);
uint32_t GetTeamColour(int32_t teamIndex, int32_t which);

// A local player's input controller and camera. The view a camera gets: a horizontal half
// angle of 35 degrees and a vertical one of 0.5625 times that.
constexpr float kLocalCameraHalfAngle = 0.61086524f;
constexpr float kLocalCameraAspect = 0.5625f;
struct LocalPlayerSetUpHooks {
  std::function<void(CPlayer* player, int32_t index)> bindController;
  std::function<void(CPlayer* player, int32_t index, float halfAngleX, float halfAngleY)>
      bindCamera;
};
void InstallLocalPlayerSetUpHooks(LocalPlayerSetUpHooks hooks);
void SetUpLocalPlayer(CPlayer* player, int32_t index);
// The dedicated server never has one.
bool HasLocalPlayer();

// Heads-up display hooks; the server shows nothing.
void ShowRoundCountdown(bool shown);
void SetRoundCountdown(float seconds);
void ResetRoundCountdown();
void OnTeamScoreChanged(int32_t team);
