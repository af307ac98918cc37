/*
 * Holds the state that the match rules share: the announcer cue tables, the two sides' objective
 * lists, the team colours and the local player hooks, all kept at file level. Cue requests go
 * through a lookup that gives 0 for anything out of range, and 0 plays nothing. Kill messages
 * gather names and teams first, then choose a localised text, then send it to the others and to
 * the killer. Objective lists exist only between their creation and deletion, so lookups outside
 * that time give null.
 */
#include "server/match/session_services.h"

#include <array>
#include <cstdio>
#include <utility>

#include "audio/sound_events.h"
#include "engine/localized_text.h"
#include "engine/name_hash.h"
#include "engine/utf_convert.h"
#include "player/bot_spawner.h"
#include "player/player.h"
#include "server/data/core_game.h"
#include "server/game_network/text_message_log.h"
#include "server/match/mp_game_mgr.h"
#include "system/pool_object.h"
#include "system/pool_table.h"

namespace {

constexpr int32_t kSideEvents = 22;
constexpr int32_t kPlayerEvents = 11;
constexpr int32_t kPlayerCueIndexes = 4;
constexpr int32_t kPlaces = 5;
constexpr int32_t kLowestNumber = 2;
constexpr int32_t kHighestNumber = 9;
constexpr int32_t kTeamIndexes = 4;

LocalPlayerSetUpHooks gLocalPlayerHooks;
TeamObjectiveList* gObjectiveLists[2] = {nullptr, nullptr};
uint32_t gTeamColours[kTeamIndexes][2] = {};

// The cue tables: the alias names are ours, the tables hold their upper-case name hashes.
struct CueTables {
  uint32_t sideEvents[kSideEvents][2];  // [event][0 Allied, 1 any other team]
  uint32_t playerEvents[kPlayerEvents][kPlayerCueIndexes];
  uint32_t places[kPlaces][2];
  // Eight entries, shifted by the lowest number: 2 is at index 0 and 9 at index 7.
  uint32_t numbers[kHighestNumber - kLowestNumber + 1];

  CueTables() {
    char name[40];
    static const char* const kSides[2] = {"allies", "axis"};
    // Event 3 for the second side hashes "ann_event_03_axis"; the number is padded to two digits,
    // so event 3 and "3" without the zero would be different names.
    for (int e = 0; e < kSideEvents; ++e) {
      for (int s = 0; s < 2; ++s) {
        std::snprintf(name, sizeof name, "ann_event_%02d_%s", e, kSides[s]);
        sideEvents[e][s] = Crc32StringUpper(name);
      }
    }
    for (int e = 0; e < kPlayerEvents; ++e) {
      for (int p = 0; p < kPlayerCueIndexes; ++p) {
        // Player indexes count from 0 but the names from 1: index 0 gives the ending "_p1".
        std::snprintf(name, sizeof name, "ann_player_event_%02d_p%d", e, p + 1);
        playerEvents[e][p] = Crc32StringUpper(name);
      }
    }
    for (int place = 0; place < kPlaces; ++place) {
      for (int s = 0; s < 2; ++s) {
        std::snprintf(name, sizeof name, "ann_place_%d_%s", place, kSides[s]);
        places[place][s] = Crc32StringUpper(name);
      }
    }
    for (int n = kLowestNumber; n <= kHighestNumber; ++n) {
      std::snprintf(name, sizeof name, "ann_number_%d", n);
      numbers[n - kLowestNumber] = Crc32StringUpper(name);
    }
  }
};

// The tables are built on the first call and kept, so later cues cost only an array read.
const CueTables& Cues() {
  static const CueTables tables;
  return tables;
}

// Every team code but the Allied one, including no team, takes the second column.
int SideColumn(int32_t team) { return team == kTeamAllied ? 0 : 1; }

void PlayCue(uint32_t hash) {
  if (hash != 0) PlayAnnouncerSound(hash);
}

std::u16string Widen(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  // Each byte becomes one UTF-16 unit. The cast to unsigned keeps bytes above 127 from being
  // sign-extended: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

// A string can't be built from a null pointer, so a null text becomes an empty one here.
std::u16string TextOf(const char16_t* text) { return text != nullptr ? text : u""; }

}  // namespace

// Both shares are cleared first, so each case sets only what it deals out. The function applies no
// damage itself; the caller does that with the two shares.
int32_t ApplyFriendlyFire(float damage, int32_t attackerIndex, int32_t victimIndex,
                          float* victimShare, float* attackerShare) {
  *victimShare = 0.0f;
  *attackerShare = 0.0f;
  const int32_t type = GetCoreGame().GetFriendlyFireType();
  switch (type) {
    case kFriendlyFireOff:
      // Equal indexes mean the player hit himself. For a hit on a team-mate both shares stay 0.
      if (attackerIndex == victimIndex) *victimShare = damage;
      break;
    case kFriendlyFireOn:
      *victimShare = damage;
      break;
    case kFriendlyFireReflective:
      *attackerShare = damage;
      break;
    // Takes the split type and any value not named above: 40 damage gives 20 to the victim and 20
    // to the attacker.
    default:
      *victimShare = damage * 0.5f;
      *attackerShare = damage * 0.5f;
      break;
  }
  return type;
}

// The team is written before any early return, so the caller can use it even when the name comes
// back empty. The sources of a name are tried in order: bot roster, network avatar, local slot.
std::u16string GetEntityNameAndTeam(CGameObject* entity, int32_t* team) {
  *team = kTeamNone;
  if (entity == nullptr) return u"";
  *team = entity->GetTeam();
  // An off-line game's bots are named by their roster.
  if (const char* botName = BotSpawner_NameOf(entity)) {
    // UTF-8 never needs more UTF-16 units than it has bytes, so the byte limit plus one for the
    // terminator holds any roster name.
    char16_t wide[kBotNameBytes + 1] = {};
    Utf8ToUtf16(botName, wide, kBotNameBytes + 1);
    return wide;
  }
  PlayerInterface* player = PlayerOf(entity);
  if (player == nullptr) return u"";
  // A networked player is named by his avatar; the core game's names are the local slots'.
  if (player->GetNetAvatar() != nullptr) return Widen(player->GetPlayerName());
  const int32_t slot = GetPlayerSlotIndex(player);
  return slot >= 0 ? Widen(GetCoreGame().GetPlayerName(slot)) : u"";
}

// Hashes the key as written, without the upper-casing used for the cue names, so the letter case
// of a key matters.
uint32_t KillTextId(const char* key) { return Crc32String(key); }

void PostKillMessage(CGameObject* killer, CGameObject* victim) {
  int32_t killerTeam = kTeamNone;
  int32_t victimTeam = kTeamNone;
  const std::u16string killerName = GetEntityNameAndTeam(killer, &killerTeam);
  const std::u16string victimName = GetEntityNameAndTeam(victim, &victimTeam);
  const bool suicide = killer == victim;
  // Different team codes make enemies. Players who each fight for themselves share one code, so
  // for that code two different entities count as enemies too.
  const bool enemies =
      killerTeam != victimTeam || (!suicide && killerTeam == kTeamEveryPlayerForHimself);

  // The names are arguments of the text, never its format: a name may hold any marker.
  const char16_t* k = killerName.c_str();
  const char16_t* v = victimName.c_str();
  std::u16string text;
  if (GetCoreGame().IsTeamGame()) {
    if (suicide) {
      text = TextOf(FormatLocalizedString(KillTextId("PlayerKilledByHimself"), v));
    } else if (enemies) {
      text = TextOf(FormatLocalizedString(KillTextId("PlayerKilledByEnemy"), k, v));
    } else {
      text = TextOf(FormatLocalizedString(KillTextId("PlayerKilledByTeammates"), k, v));
    }
  } else if (suicide) {
    text = TextOf(FormatLocalizedString(KillTextId("PlayerKilledByHimself"), v));
  } else {
    text = TextOf(FormatLocalizedString(KillTextId("PlayerKilled"), k, v));
  }

  // The killer may be no player at all. The broadcast still goes out then, and only the personal
  // text below is left out.
  PlayerInterface* killerPlayer = PlayerOf(killer);
  const int32_t killerIndex = GetPlayerSlotIndex(killerPlayer);
  BroadcastPlayerMessage(kMessageKindKill, text.c_str(), killer, killerIndex);
  if (killerPlayer == nullptr || killerIndex < 0) return;
  // The personal text names only the victim, and the suicide text takes no arguments.
  const std::u16string own =
      suicide ? TextOf(GetLocalizedString(KillTextId("Suicide_Message")))
              : TextOf(FormatLocalizedString(KillTextId("YouKilledByPlayer"), v));
  SendPlayerMessage(killerIndex, kMessageKindKill, own.c_str(), killer);
}

// Gives the hash without playing it, so a caller can look a cue up silently; PlayAnnouncerEvent
// passes the same value on.
uint32_t AnnouncerEventCue(int32_t event, int32_t team) {
  if (event < 0 || event >= kSideEvents) return 0;
  return Cues().sideEvents[event][SideColumn(team)];
}
uint32_t AnnouncerTeamEventCue(int32_t event, int32_t playerIndex) {
  if (event < 0 || event >= kPlayerEvents) return 0;
  if (playerIndex < 0 || playerIndex >= kPlayerCueIndexes) return 0;
  return Cues().playerEvents[event][playerIndex];
}
uint32_t AnnouncerPlaceCue(int32_t kind, int32_t place, int32_t team) {
  if (kind != 0 || place < 0 || place >= kPlaces) return 0;
  return Cues().places[place][SideColumn(team)];
}
uint32_t AnnouncerNumberCue(int32_t number) {
  if (number < kLowestNumber || number > kHighestNumber) return 0;
  return Cues().numbers[number - kLowestNumber];
}

void PlayAnnouncerEvent(int32_t event, int32_t team) { PlayCue(AnnouncerEventCue(event, team)); }
void PlayAnnouncerTeamEvent(int32_t event, int32_t playerIndex) {
  PlayCue(AnnouncerTeamEventCue(event, playerIndex));
}
void PlayAnnouncerPlace(int32_t kind, int32_t place, int32_t team) {
  PlayCue(AnnouncerPlaceCue(kind, place, team));
}
void PlayAnnouncerNumber(int32_t number) { PlayCue(AnnouncerNumberCue(number)); }

// An id added twice takes two entries, and both count. After three calls the primary count is 3;
// if it is then set to 2, a fourth call raises the count to 4 and leaves the primary count at 2.
void TeamObjectiveList::Add(uint32_t objectiveId) {
  for (Entry& entry : entries_) {
    if (entry.used != 0) continue;
    entry.used = 1;
    entry.objectiveId = objectiveId;
    entry.done = 0;
    ++count_;
    if (primarySet_ == 0) primaryCount_ = count_;
    return;
  }
}

// The done entries are counted anew in each call, after the marking of the same entry, so marking
// an id twice does not count it twice.
void TeamObjectiveList::MarkDone(uint32_t objectiveId, bool* allDone) {
  uint32_t done = 0;
  for (Entry& entry : entries_) {
    if (entry.used != 0 && entry.objectiveId == objectiveId) entry.done = 1;
    if (entry.used != 0 && entry.done != 0) ++done;
  }
  if (allDone != nullptr) *allDone = done == primaryCount_;
}

// Sets the flag for a count of 0 as well, and from then on Add no longer changes the primary
// count.
void TeamObjectiveList::SetPrimaryCount(uint32_t count) {
  primaryCount_ = count;
  primarySet_ = 1;
}

// Deleting first returns the old lists to the pool before their pointers are overwritten.
void CreateTeamObjectiveLists() {
  DeleteTeamObjectiveLists();
  gObjectiveLists[0] = CreateInPool<TeamObjectiveList>(kPoolGame, "AlliedObjectives");
  gObjectiveLists[1] = CreateInPool<TeamObjectiveList>(kPoolGame, "AxisObjectives");
}

void DeleteTeamObjectiveLists() {
  // The loop variable is a reference to the array's pointer, so the null is stored in the array
  // itself and a repeated call finds nothing to destroy.
  for (TeamObjectiveList*& list : gObjectiveLists) {
    if (list != nullptr) DestroyInPool(kPoolGame, list);
    list = nullptr;
  }
}

TeamObjectiveList* GetTeamObjectiveList(int32_t team) {
  if (team == kTeamAllied) return gObjectiveLists[0];
  if (team == kTeamAxis) return gObjectiveLists[1];
  return nullptr;
}

void SetTeamPrimaryCountNode(int32_t team, int32_t count) {
  if (TeamObjectiveList* list = GetTeamObjectiveList(team)) {
    // A negative count becomes 0 before the conversion; otherwise -1 would turn into a huge
    // unsigned count.
    list->SetPrimaryCount(count > 0 ? static_cast<uint32_t>(count) : 0u);
  }
}

void ResetTeamTable() {
  for (auto& colours : gTeamColours) colours[0] = colours[1] = 0;
}

void SetTeamColour(int32_t teamIndex, int32_t which, uint32_t colour) {
  if (teamIndex < 0 || teamIndex >= kTeamIndexes || which < 0 || which > 1) return;
  gTeamColours[teamIndex][which] = colour;
}

// An index out of range gives 0, the same value as a colour that was reset or not set yet.
uint32_t GetTeamColour(int32_t teamIndex, int32_t which) {
  if (teamIndex < 0 || teamIndex >= kTeamIndexes || which < 0 || which > 1) return 0;
  return gTeamColours[teamIndex][which];
}

// Replaces both hooks together; one left empty in the new set is skipped when a player is set up.
void InstallLocalPlayerSetUpHooks(LocalPlayerSetUpHooks hooks) {
  gLocalPlayerHooks = std::move(hooks);
}

void SetUpLocalPlayer(CPlayer* player, int32_t index) {
  if (player == nullptr) return;
  if (gLocalPlayerHooks.bindController) gLocalPlayerHooks.bindController(player, index);
  if (gLocalPlayerHooks.bindCamera) {
    // The angles are in radians: 35 degrees across gives 35 * 0.5625, about 19.7 degrees, for the
    // vertical half angle.
    gLocalPlayerHooks.bindCamera(player, index, kLocalCameraHalfAngle,
                                 kLocalCameraHalfAngle * kLocalCameraAspect);
  }
}

bool HasLocalPlayer() { return false; }

void ShowRoundCountdown(bool) {}
void SetRoundCountdown(float) {}
void ResetRoundCountdown() {}
void OnTeamScoreChanged(int32_t) {}
