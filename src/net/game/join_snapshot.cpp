/*
 * Packs the state of the running round into one bit message for a joining player, and unpacks that
 * message and the two smaller game events. SendSnapshot opens the message, WriteJoinSnapshot fills
 * it section by section, and ReadGameEvent takes the fields back in the same order. The level code
 * goes ahead of the round's state because its tens digit decides which mode section follows and
 * whether scores are sent. Fields carry no tags, so a width or an order changed on one side alone
 * shifts whatever comes after it. Game events received from a peer are parsed, counted and
 * discarded.
 */
#include "net/game/join_snapshot.h"

#include <cmath>
#include <cstring>

#include "engine/float_bits.h"
#include "logic/game_mode_services.h"
#include "logic/game_modes.h"
#include "net/game/net_avatar.h"
#include "net/game/net_bomb_target.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "object/scene/game_object.h"
#include "player/player_interface.h"

namespace {

// Bits for x, y and z, 34 for a whole point. WriteLevelCoord and ReadCoord both index this table,
// so the two directions cannot drift apart.
constexpr int kSnapshotCoordBits[3] = {13, 13, 8};
constexpr int kSnapshotScoreBits = 16;
constexpr int kSnapshotOwnerBits = 6;
constexpr int kSnapshotCountBits = 6;
constexpr int kSnapshotWeaponBits = 5;
// Kills and deaths are read back as signed, so 9 bits hold -256 to 255.
constexpr int kSnapshotKillBits = 9;
constexpr int kSnapshotSerialBits = 3;
// Wider than the 6 bits of a player entry's owner, because a flag's carrier may be 255 for nobody.
constexpr int kSnapshotCarrierBits = 8;
constexpr int kSnapshotObjectiveCountBits = 4;
constexpr int kSnapshotObjectiveOwnerBits = 2;
// The top of the range sets the field's width: 0-8 needs four bits where 0-7 would need three.
// BombStateOf returns no 8, yet lowering this constant would shift the rest of the section.
constexpr int32_t kSnapshotBombLastState = 8;
// Seconds per tick at 59.94 ticks a second, as the round clock counts.
constexpr float kSnapshotSecondsPerTick = 0.016683351f;
constexpr int32_t kSnapshotNoOwner = 255;

// One set of counters for the process: NetGameEvents::OnMessage raises the dropped game events,
// and the join handshake raises its refused stages through GetJoinChannelCounters.
JoinChannelCounters gJoinChannelCounters;

// Stands in when there is no base compartment, so that coordinates still have a range to be
// quantized over; positions are then clamped to 0..1 on each axis.
const NetLevelBounds kSnapshotUnitBounds = {RQ::Vector3(0.0f, 0.0f, 0.0f),
                                            RQ::Vector3(1.0f, 1.0f, 1.0f)};

const NetLevelBounds& SnapshotBounds(const NetLevelBounds* bounds) {
  return bounds != nullptr ? *bounds : kSnapshotUnitBounds;
}

float AxisOf(const RQ::Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Needs lo <= hi; both ends are themselves allowed results.
int32_t SaturateInt(int32_t value, int32_t lo, int32_t hi) {
  return value < lo ? lo : value > hi ? hi : value;
}

// A float's whole part towards zero, within the range: never the undefined conversion of a
// value that no int holds (NaN counts as 0).
int32_t TruncateInto(float value, int32_t lo, int32_t hi) {
  // NaN fails both comparisons below and would reach the cast. The 0 goes through the clamp too,
  // for a range that does not contain it.
  if (std::isnan(value)) return SaturateInt(0, lo, hi);
  if (value <= static_cast<float>(lo)) return lo;
  // The test has to be >=: INT32_MAX becomes 2147483648.0f as a float, one more than an int holds.
  // A float below that converts without overflow.
  if (value >= static_cast<float>(hi)) return hi;
  return static_cast<int32_t>(value);
}

// The level code's tens digit, as the receiver takes it.
int32_t ModeDigit(int32_t levelCode) { return (levelCode / 10) % 10; }

// 0 stands for no player as well as for a player without a network avatar; the bomb section sends
// it as "nobody".
uint32_t NetIdOfPlayer(PlayerInterface* player) {
  NetAvatar* avatar = player != nullptr ? player->GetNetAvatar() : nullptr;
  return avatar != nullptr ? avatar->NetId() : 0;
}

uint32_t OwnerOfPlayer(PlayerInterface* player) {
  NetAvatar* avatar = player != nullptr ? player->GetNetAvatar() : nullptr;
  return avatar != nullptr ? static_cast<uint32_t>(avatar->GetOwnerIndex())
                           : static_cast<uint32_t>(kSnapshotNoOwner);
}

PlayerInterface* ScenePlayerAt(GameModeServices& game, int32_t slot) {
  CGameObject* object = game.ScenePlayer(slot);
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

// The net id of a pick-up's spawn record; 0 (no record) for none.
uint32_t PickupRecordNetId(const SpawnedSlot* pickup) {
  return pickup != nullptr && pickup->netRecord != nullptr ? pickup->netRecord->NetId() : 0;
}

// The networked targets' 3-bit serials and the bomb they last laid; the bomb mode's pick-up
// where no networked target laid it.
struct SnapshotBombRecords {
  // A serial stays 0 when its target is missing or is not a networked one, since the dynamic_cast
  // then gives null.
  uint32_t serials[2] = {};
  uint32_t laidRecordNetId = 0;
};
SnapshotBombRecords NetBombRecords() {
  SnapshotBombRecords records;
  for (int32_t i = 0; i < 2; ++i) {
    if (const auto* target = dynamic_cast<const NetBombTarget*>(BombTargetAt(i))) {
      records.serials[i] = target->TransitionSerial();
    }
  }
  records.laidRecordNetId = PickupRecordNetId(LastLaidBomb());
  return records;
}

// Puts the axes out in the order ReadCoords expects. WriteLevelCoord's result is not used: a point
// outside the level is sent clamped to its edge.
void WriteCoords(BitStream& s, const RQ::Vector3& at) {
  WriteLevelCoord(at.x, s, 0);
  WriteLevelCoord(at.y, s, 1);
  WriteLevelCoord(at.z, s, 2);
}

// The first rule that holds names the state; with no live mode nothing is armed, defused,
// laid or acted on: 3, a carried bomb.
int32_t BombStateOf(const BombTargetJoinState targets[2], bool laid) {
  // Armed is tested on both targets before defusing on either: with target 0 defusing and target 1
  // armed the state is 2, not 6. The same order puts a laid bomb ahead of a player acting on a
  // target.
  if (targets[0].armed) return 1;
  if (targets[1].armed) return 2;
  if (targets[0].defusing) return 6;
  if (targets[1].defusing) return 7;
  if (laid) return 0;
  if (targets[0].actor != nullptr) return 4;
  if (targets[1].actor != nullptr) return 5;
  return 3;
}

void WriteBombSection(BitStream& s, GameModeServices& game, const BombModeJoinView* view) {
  BombTargetJoinState targets[2];
  // The count is held to the two entries of the local array. Targets beyond the count keep their
  // defaults, so a null view ends in state 3.
  const int32_t count = view != nullptr ? SaturateInt(view->TargetCount(), 0, 2) : 0;
  for (int32_t i = 0; i < count; ++i) targets[i] = view->TargetAt(i);
  const bool laid = view != nullptr && view->IsBombLaid();
  const int32_t state = BombStateOf(targets, laid);
  SnapshotBombRecords records = NetBombRecords();
  // The networked targets' own record wins; the view's pick-up is asked only when the bomb is laid
  // and they gave no id.
  if (laid && records.laidRecordNetId == 0) {
    records.laidRecordNetId = PickupRecordNetId(view->LaidPickup());
  }
  s.WriteRangedInt(state, 0, kSnapshotBombLastState);
  s.WriteBits(records.serials[0], kSnapshotSerialBits);
  s.WriteBits(records.serials[1], kSnapshotSerialBits);
  // What follows the serials depends on the state, and ReadBombSection has to branch in the same
  // way: 0 sends an id and a point, 3 to 5 an id, 6 and 7 an id and the fuse, 1 and 2 the fuse
  // alone.
  switch (state) {
    case 0:
      s.WriteNetId(records.laidRecordNetId);
      // State 0 comes only from laid, which is true only with a view, so the pointer is set here.
      WriteCoords(s, view->LaidAt());
      break;
    case 3: {
      // The neutral section names nobody; a live bomb round its first carrier in player order.
      PlayerInterface* carrier = nullptr;
      // With no view the loop runs over no players, the carrier stays null and id 0 is sent.
      const int32_t players = view != nullptr ? game.ScenePlayerCount() : 0;
      for (int32_t slot = 0; slot < players && carrier == nullptr; ++slot) {
        PlayerInterface* player = ScenePlayerAt(game, slot);
        if (player != nullptr && player->HasBomb()) carrier = player;
      }
      s.WriteNetId(NetIdOfPlayer(carrier));
      break;
    }
    case 4:
    case 5:
      // States 4 and 5 map to targets 0 and 1; the case below does the same with 6 and 7.
      s.WriteNetId(NetIdOfPlayer(targets[state - 4].actor));
      break;
    case 6:
    case 7:
      s.WriteNetId(NetIdOfPlayer(targets[state - 6].actor));
      // The float's 32 bits go unchanged, so the fuse time loses nothing to quantizing.
      s.WriteBits(FloatToBits(targets[state - 6].fuseElapsed), 32);
      break;
    // Only 1 and 2 arrive here, the armed targets, so state - 1 is the target's index.
    default:
      s.WriteBits(FloatToBits(targets[state - 1].fuseElapsed), 32);
      break;
  }
}

void WriteFlagSection(BitStream& s, const FlagModeJoinView* view) {
  for (int32_t team = 1; team <= 2; ++team) {
    // Without a live mode each flag stands at home, its record unknown.
    const FlagJoinState flag = view != nullptr ? view->FlagOf(team) : FlagJoinState{};
    // Home or lying on the ground counts as placed; what remains is a flag being carried, which
    // sends its carrier's owner and no record or position.
    const bool placed = flag.atHome || flag.dropped;
    s.WriteBool(placed);
    if (!placed) {
      // A carried flag without a carrier names owner 255: nobody.
      s.WriteBits(OwnerOfPlayer(flag.carrier), kSnapshotCarrierBits);
      continue;
    }
    s.WriteNetId(PickupRecordNetId(flag.pickup));
    // WriteBool hands back the bit it wrote. A flag at home ends here, as its position is not
    // sent; a dropped one goes on with its point and the away bit.
    if (s.WriteBool(flag.atHome)) continue;
    WriteCoords(s, flag.droppedAt);
    s.WriteBool(flag.away);
  }
}

// A capture value of -1..1 as 0..255; NaN as 0.0.
uint32_t CaptureValueByte(float value) {
  if (std::isnan(value)) value = 0.0f;
  // Maps -1 to 0, 0 to 127 (127.5 with its fraction dropped) and 1 to 255. A value outside the
  // range ends at the nearer limit: 2 gives 382.5 and is sent as 255.
  return static_cast<uint32_t>(TruncateInto((value + 1.0f) * 127.5f, 0, 255));
}

void WriteObjectiveStatesOf(BitStream& s, ObjectiveModeView* mode) {
  // A missing mode sends a count of 0 and no entries. The clamp also limits the loop, so the count
  // sent always matches the entries that follow.
  const int32_t count =
      mode != nullptr ? SaturateInt(mode->ObjectiveCount(), 0, kJoinSnapshotMaxObjectives) : 0;
  s.WriteBits(static_cast<uint32_t>(count), kSnapshotObjectiveCountBits);
  for (int32_t i = 0; i < count; ++i) {
    s.WriteBits(CaptureValueByte(mode->ObjectiveValue(i)), 8);
    s.WriteBits(static_cast<uint32_t>(mode->ObjectiveOwner(i)), kSnapshotObjectiveOwnerBits);
  }
}

void WriteObjectiveSection(BitStream& s, JoinModeSection section, ObjectiveModeView* mode) {
  if (section == JoinModeSection::kObjectiveTimer) {
    float tally[3] = {0.0f, 0.0f, 0.0f};
    if (mode != nullptr) mode->GetTimerTally(tally);
    for (float value : tally) {
      // The fraction is dropped, so 75.9 goes as 75. The clamp to int's limits only keeps the
      // conversion defined; the field itself is 16 bits wide.
      s.WriteBits(static_cast<uint32_t>(TruncateInto(value, INT32_MIN, INT32_MAX)), 16);
    }
  } else {
    // The counter mode sends all three values at 10 bits, 30 in all; the held mode skips entry 0
    // and sends the other two at 4 bits, 8 in all. ReadObjectiveSection picks the same widths and
    // start from the section.
    int32_t tally[3] = {0, 0, 0};
    const bool counter = section == JoinModeSection::kObjectiveCounter;
    if (mode != nullptr) {
      if (counter) {
        mode->GetCounterTally(tally);
      } else {
        mode->GetHeldTally(tally);
      }
    }
    // Held counts have no limit on the wire.
    for (int i = counter ? 0 : 1; i < 3; ++i) {
      s.WriteBits(static_cast<uint32_t>(tally[i]), counter ? 10 : 4);
    }
  }
  WriteObjectiveStatesOf(s, mode);
}

void WriteModeSection(BitStream& s, GameModeServices& game, JoinModeSection section) {
  // Only the live mode that the digit names fills the section; any other sends it neutral.
  const bool live = game.GameModeCode() == JoinSectionModeCode(section);
  // The section is written even when its mode is not live, because the receiver chooses the layout
  // from the level code alone and would read the following fields as mode data if it were left
  // out.
  switch (section) {
    case JoinModeSection::kBomb:
      WriteBombSection(s, game, live ? ActiveBombModeJoinView() : nullptr);
      break;
    case JoinModeSection::kFlags:
      WriteFlagSection(s, live ? ActiveFlagModeJoinView() : nullptr);
      break;
    case JoinModeSection::kObjectiveTimer:
    case JoinModeSection::kObjectiveCounter:
    case JoinModeSection::kObjectiveHeld:
      WriteObjectiveSection(s, section, live ? ObjectiveModeView::GetActive() : nullptr);
      break;
    case JoinModeSection::kNone:
      break;
  }
}

void WritePlayerSection(BitStream& s, GameModeServices& game, int32_t receiver) {
  // The number of entries is known only after the loop, so a zero count is written here to hold
  // the place and is overwritten at the end.
  const int countAt = s.GetPosition();
  s.WriteBits(0u, kSnapshotCountBits);
  int32_t written = 0;
  const int32_t players = game.ScenePlayerCount();
  // The limit counts entries written, not slots visited: empty slots and the receiver use up none
  // of it.
  for (int32_t slot = 0; slot < players && written < kJoinSnapshotMaxPlayers; ++slot) {
    PlayerInterface* player = ScenePlayerAt(game, slot);
    if (player == nullptr) continue;
    NetAvatar* avatar = player->GetNetAvatar();
    const uint32_t owner = OwnerOfPlayer(player);
    // The receiver is left out of his own snapshot.
    if (owner == static_cast<uint32_t>(receiver)) continue;
    s.WriteBits(owner, kSnapshotOwnerBits);
    // The special weapon: the weapon it holds, when the round's weapon table indexes its type.
    const uint32_t type = avatar != nullptr ? avatar->GetWeapon().currentType : 0;
    const int32_t index = type != 0 ? NetWeaponTypeIndexOf(type) : -1;
    // Five bits hold indices 0 to 31. Index 32 or higher is reported as no weapon instead of being
    // cut to a wrong one, and the flag tells the reader whether the index follows.
    if (s.WriteBool(index >= 0 && index < (1 << kSnapshotWeaponBits))) {
      s.WriteBits(static_cast<uint32_t>(index), kSnapshotWeaponBits);
    }
    GameModeScore score;
    // The score is looked up by the player's own slot index, not by the loop's position in the
    // scene table.
    game.PlayerScore(player->GetSlotIndex(), &score);
    // Saturated: 300 kills would wrap to -212 in the signed field.
    s.WriteBits(SaturateInt(score.killScore, -256, 255), kSnapshotKillBits);
    s.WriteBits(SaturateInt(score.deaths, -256, 255), kSnapshotKillBits);
    ++written;
  }
  // The count is the entries that follow: the receiver may not be in the table yet (its
  // avatar's entry is queued until the scene's next step).
  const int end = s.GetPosition();
  // After an overflow the count is not patched and the position stays where it is.
  if (s.HasOverflowed()) return;
  s.SetPosition(countAt);
  s.WriteBits(static_cast<uint32_t>(written), kSnapshotCountBits);
  // The position must return to the end, or the spawn section would be written over the player
  // entries.
  s.SetPosition(end);
}

void WriteSpawnSection(BitStream& s) {
  const NetSpawnManager* manager = GetNetSpawnManager();
  // No spawn manager means a count of 0; otherwise the count is kept within the manager's table
  // before EntryAt is called.
  const int32_t count =
      manager != nullptr ? SaturateInt(manager->entryCount, 0, NetSpawnManager::kEntries) : 0;
  s.WriteBits(static_cast<uint32_t>(count), kSnapshotCountBits);
  for (int32_t i = 0; i < count; ++i) {
    const NetSpawnManager::Entry& entry = manager->EntryAt(i);
    s.WriteBool(entry.linked != 0);
    WriteCoords(s, RQ::Vector3(entry.x, entry.y, entry.z));
    s.WriteNetId(entry.recordId);
  }
}

// --- reading ---------------------------------------------------------------------------------

float ReadCoord(BitStream& s, const NetLevelBounds& b, int axis) {
  float v = 0.0f;
  // The bits are a fraction of the level's extent, so the bounds must equal those the writer used;
  // with others the same bits give a different point.
  s.ReadQuantizedFloat(v, kSnapshotCoordBits[axis], AxisOf(b.min, axis), AxisOf(b.max, axis));
  return v;
}

RQ::Vector3 ReadCoords(BitStream& s, const NetLevelBounds& b) {
  // Each axis is read in its own statement. As constructor arguments the three reads could run in
  // any order, since C++ leaves that open, and the axes could be swapped.
  const float x = ReadCoord(s, b, 0);
  const float y = ReadCoord(s, b, 1);
  const float z = ReadCoord(s, b, 2);
  return RQ::Vector3(x, y, z);
}

int32_t ReadSigned(BitStream& s, int bits) {
  int32_t v = 0;
  s.ReadSignedBits(v, bits);
  return v;
}

void ReadBombSection(BitStream& s, const NetLevelBounds& b, JoinSnapshot& out) {
  s.ReadRangedInt(out.bombState, 0, kSnapshotBombLastState);
  out.serials[0] = s.ReadBits(kSnapshotSerialBits);
  out.serials[1] = s.ReadBits(kSnapshotSerialBits);
  // The fields depend on the state just read. State 8 is within the range but has no fields, so it
  // falls to the default and reads nothing more.
  switch (out.bombState) {
    case 0:
      s.ReadNetId(out.bombNetId);
      out.laidAt = ReadCoords(s, b);
      break;
    case 3:
    case 4:
    case 5:
      s.ReadNetId(out.bombNetId);
      break;
    case 6:
    case 7:
      s.ReadNetId(out.bombNetId);
      out.fuse = BitsToFloat(s.ReadBits(32));
      break;
    case 1:
    case 2:
      out.fuse = BitsToFloat(s.ReadBits(32));
      break;
    default:
      break;
  }
}

void ReadFlagSection(BitStream& s, const NetLevelBounds& b, JoinSnapshot& out) {
  for (JoinSnapshotFlag& flag : out.flags) {
    flag.placed = s.ReadBool();
    // A carried flag has only its carrier's owner on the wire; its record id and position keep
    // their defaults.
    if (!flag.placed) {
      flag.carrierOwner = s.ReadBits(kSnapshotCarrierBits);
      continue;
    }
    s.ReadNetId(flag.recordNetId);
    flag.atHome = s.ReadBool();
    if (flag.atHome) continue;
    flag.droppedAt = ReadCoords(s, b);
    flag.away = s.ReadBool();
  }
}

void ReadObjectiveSection(BitStream& s, JoinSnapshot& out) {
  const int bits = out.section == JoinModeSection::kObjectiveTimer     ? 16
                   : out.section == JoinModeSection::kObjectiveCounter ? 10
                                                                        : 4;
  // The held mode sends no entry 0, so tally[0] keeps its default there.
  for (int i = out.section == JoinModeSection::kObjectiveHeld ? 1 : 0; i < 3; ++i) {
    out.tally[i] = s.ReadBits(bits);
  }
  out.objectiveCount = static_cast<int32_t>(s.ReadBits(kSnapshotObjectiveCountBits));
  for (int32_t i = 0; i < out.objectiveCount; ++i) {
    out.objectiveValues[i] = s.ReadBits(8);
    out.objectiveOwners[i] = s.ReadBits(kSnapshotObjectiveOwnerBits);
  }
}

bool ReadSnapshotBody(BitStream& s, const NetLevelBounds& b, JoinSnapshot& out) {
  // Read first because the score block and the mode section below both depend on it.
  out.levelCode = s.ReadBits(kGameEventLevelCodeBits);
  const int32_t level = static_cast<int32_t>(out.levelCode);
  out.hasScoreBlock = JoinHasScoreBlock(level);
  if (out.hasScoreBlock) {
    out.roundIdle = s.ReadBool();
    out.teamScores[0] = s.ReadBits(kSnapshotScoreBits);
    out.teamScores[1] = s.ReadBits(kSnapshotScoreBits);
  }
  out.timeLimit = s.ReadBits(8);
  out.fragLimit = s.ReadBits(16);
  out.modeLimit = s.ReadBits(16);
  // Signed, as the writer limits the seconds to the int16 range.
  out.secondsLeft = ReadSigned(s, 16);
  out.section = JoinModeSectionOf(level);
  switch (out.section) {
    case JoinModeSection::kBomb:
      ReadBombSection(s, b, out);
      break;
    case JoinModeSection::kFlags:
      ReadFlagSection(s, b, out);
      break;
    case JoinModeSection::kNone:
      break;
    default:
      ReadObjectiveSection(s, out);
      break;
  }
  out.respawnTimersRun = s.ReadBool();
  out.playerCount = ReadSigned(s, kSnapshotCountBits);
  // Stops at the first read error, so a message cut short does not go on filling entries up to its
  // announced count.
  for (int32_t i = 0; i < out.playerCount && !s.HasReadError(); ++i) {
    JoinSnapshotPlayer& p = out.players[i];
    p.owner = s.ReadBits(kSnapshotOwnerBits);
    p.hasWeapon = s.ReadBool();
    if (p.hasWeapon) p.weaponIndex = s.ReadBits(kSnapshotWeaponBits);
    p.kills = ReadSigned(s, kSnapshotKillBits);
    p.deaths = ReadSigned(s, kSnapshotKillBits);
  }
  out.spawnCount = ReadSigned(s, kSnapshotCountBits);
  for (int32_t i = 0; i < out.spawnCount && !s.HasReadError(); ++i) {
    JoinSnapshotSpawn& e = out.spawns[i];
    e.linked = s.ReadBool();
    e.position = ReadCoords(s, b);
    s.ReadNetId(e.recordNetId);
  }
  // The fields may be partly filled when this is false; only a true result means the whole body
  // was there.
  return !s.HasReadError();
}

}  // namespace

// Only the tens digit counts: 134 / 10 is 13, whose last digit 3 selects the bomb section, and so
// does 34. A digit without a case gives no section.
JoinModeSection JoinModeSectionOf(int32_t levelCode) {
  switch (ModeDigit(levelCode)) {
    case 3:
      return JoinModeSection::kBomb;
    case 2:
      return JoinModeSection::kFlags;
    case 4:
      return JoinModeSection::kObjectiveTimer;
    case 5:
      return JoinModeSection::kObjectiveCounter;
    case 1:
      return JoinModeSection::kObjectiveHeld;
    default:
      return JoinModeSection::kNone;
  }
}

// The running mode's code is numbered differently from the level code's digit: digit 3 selects the
// bomb section, whose live mode is 4. WriteModeSection compares this with the current mode before
// it asks for a view.
int32_t JoinSectionModeCode(JoinModeSection section) {
  switch (section) {
    case JoinModeSection::kBomb:
      return 4;
    case JoinModeSection::kFlags:
      return 8;
    case JoinModeSection::kObjectiveTimer:
      return 13;
    case JoinModeSection::kObjectiveCounter:
      return 14;
    case JoinModeSection::kObjectiveHeld:
      return 15;
    case JoinModeSection::kNone:
      break;
  }
  return 0;
}

// Writer and reader share this test. Digit 8, as in level code 80, leaves out the 33 bits of the
// idle flag and two team scores.
bool JoinHasScoreBlock(int32_t levelCode) { return ModeDigit(levelCode) != 8; }

bool WriteLevelCoord(float value, BitStream& stream, int axis) {
  // A bad axis writes nothing, while a value out of bounds is still written; both return false, so
  // the result does not tell whether bits were added.
  if (axis < 0 || axis > 2) return false;
  const NetLevelBounds& b = SnapshotBounds(GetBaseCompartment());
  const float lo = AxisOf(b.min, axis);
  const float hi = AxisOf(b.max, axis);
  const bool inside = value >= lo && value <= hi;
  // With bounds 0 to 100, a value of 120 is sent as 100 and the function returns false.
  const float clamped = value < lo ? lo : value > hi ? hi : value;
  stream.WriteQuantizedFloat(clamped, kSnapshotCoordBits[axis], lo, hi);
  return inside;
}

// Sends the count, values and owners in the layout that ends the snapshot's objective section,
// without the tally before them. With no active mode it is a count of 0.
void WriteObjectiveStates(BitStream& stream) {
  WriteObjectiveStatesOf(stream, ObjectiveModeView::GetActive());
}

void WriteJoinSnapshot(BitStream& s, int32_t receiver) {
  GameModeServices& game = CurrentGameModeServices();
  // The digit is read from the code as it goes on the wire.
  const int32_t level = SaturateInt(game.LevelCode(), 0, (1 << kGameEventLevelCodeBits) - 1);
  // The event code comes first: ReadGameEvent uses it to tell a snapshot from the names and the
  // level code.
  s.WriteRangedInt(kGameEventSnapshot, 0, kGameEventLastCode);
  s.WriteBits(static_cast<uint32_t>(level), kGameEventLevelCodeBits);
  if (JoinHasScoreBlock(level)) {
    s.WriteBool(game.IsRoundIdle());
    s.WriteBits(static_cast<uint32_t>(game.TeamScore(0)), kSnapshotScoreBits);
    s.WriteBits(static_cast<uint32_t>(game.TeamScore(1)), kSnapshotScoreBits);
  }
  // Limits above 255 minutes are sent as 255, the most the 8 bits hold, rather than wrapping to a
  // small number.
  s.WriteBits(static_cast<uint32_t>(SaturateInt(game.TimeLimitMinutes(), 0, 255)), 8);
  s.WriteBits(static_cast<uint32_t>(game.DeathmatchFragLimit()), 16);
  s.WriteBits(static_cast<uint32_t>(game.ModeScoreLimit()), 16);
  const float seconds = game.RoundTicksLeft() * kSnapshotSecondsPerTick;
  // 3600 ticks make 60.06 seconds and go as 60. More than 32767 seconds goes as 32767, since the
  // reader takes the field as signed.
  s.WriteBits(TruncateInto(seconds, INT16_MIN, INT16_MAX), 16);
  WriteModeSection(s, game, JoinModeSectionOf(level));
  s.WriteBool(game.RespawnTimersRun());
  WritePlayerSection(s, game, receiver);
  WriteSpawnSection(s);
}

bool ReadGameEvent(BitStream& s, const NetLevelBounds* bounds, GameEventMessage* out) {
  GameEventMessage scratch;
  // Without an out the message is still decoded, into the scratch object, so the stream moves past
  // it as usual.
  GameEventMessage& m = out != nullptr ? *out : scratch;
  // Clears what an earlier message left, so fields that this one does not carry read as their
  // defaults.
  m = GameEventMessage{};
  if (!s.ReadRangedInt(m.code, 0, kGameEventLastCode)) return false;
  if (m.code == kGameEventNames) {
    m.nameCount = static_cast<int32_t>(s.ReadBits(kSnapshotCountBits));
    // A read error ends the loop before the announced number of names is reached.
    for (int32_t i = 0; i < m.nameCount && !s.HasReadError(); ++i) {
      m.nameOwners[i] = s.ReadBits(kSnapshotOwnerBits);
      s.ReadString(m.names[i], kJoinNameBuffer);
    }
    return !s.HasReadError();
  }
  if (m.code == kGameEventLevelCode) {
    m.levelCode = s.ReadBits(kGameEventLevelCodeBits);
    return !s.HasReadError();
  }
  // Any code that is not one of the two handled above is read as a snapshot; null bounds fall back
  // to the unit box, as on the writing side.
  return ReadSnapshotBody(s, SnapshotBounds(bounds), m.snapshot);
}

JoinChannelCounters& GetJoinChannelCounters() { return gJoinChannelCounters; }

void NetGameEvents::OnMessage(uint8_t, BitStream* stream, NetObject*, bool) {
  if (stream == nullptr) return;
  // A peer has no say in the round's state, names or level: read whole, then dropped, whether
  // or not the object exists.
  if (ReadGameEvent(*stream, GetBaseCompartment(), nullptr)) ++gJoinChannelCounters.gameEventsDropped;
}

void NetGameEvents::SendSnapshot(int32_t playerIndex) {
  NetSender* sender = GetNetSender();
  const PeerMask mask = PeerMaskOf(playerIndex);
  // Checked before BeginMessage, so no message is opened when there is no sender or the index
  // gives no peer.
  if (sender == nullptr || mask == 0) return;
  // The same index picks the peer that gets the message and the player left out of its list.
  WriteJoinSnapshot(sender->BeginMessage(*this, mask), playerIndex);
  sender->SendMessage();
}
