/*
 * Runs a bomb target on the server and sends its changes to the consoles. The inherited bomb logic
 * reaches this code through overrides that send a transition, a carrier change or the fuse time.
 * Console messages enter at OnMessage, and the requests among them change the bomb only after the
 * sender's avatar and the current state have been checked. One file-wide record remembers the bomb
 * last laid on the ground, and a pick-up request is judged against it. A 3-bit serial, moved on by
 * each transition sent, ties a console's request to the state it was made in.
 */
#include "net/game/net_bomb_target.h"

#include <cstring>
#include <new>

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_spawns.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "object/scene/game_object.h"
#include "object/spawning/spawned_objects.h"
#include "player/player_interface.h"

namespace {

// The two factors are inverses of each other (59.94 * 0.016683351 is about 1), so a change to one
// needs the other changed too.
constexpr float kBombTicksPerSecond = 59.94f;
constexpr float kBombNetTicksToSeconds = 0.016683351f;

struct NetLaidBomb {
  SpawnedSlot* slot = nullptr;
  // What the slot held when it was laid: a slot given to something else is not the bomb.
  CStaticObject* object = nullptr;
  RQ::Vector3 at;
};
// All bomb targets share this one record, so a bomb laid through one target replaces what another
// recorded.
NetLaidBomb gLastLaidBomb;

// A null slot still stores the position, but LastLaidBomb then answers that there is no bomb.
void SetLastLaidBomb(SpawnedSlot* slot, const RQ::Vector3& at) {
  gLastLaidBomb.slot = slot;
  gLastLaidBomb.object = slot != nullptr ? slot->object : nullptr;
  gLastLaidBomb.at = at;
}

// Floats travel as their raw 32 bits, so the reader gets back the exact value: 1.0f goes out as
// 0x3F800000. Copying with memcpy avoids the undefined behaviour of a pointer cast.
uint32_t BombFloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float BombBitsFloat(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

PlayerInterface* BombPlayerOf(CGameObject* object) {
  return object != nullptr ? object->AsPlayerInterface() : nullptr;
}

// Gives 0 when there is no player or the player has no avatar, and that 0 is then sent as the id.
uint32_t BombNetIdOfPlayer(PlayerInterface* player) {
  NetAvatar* avatar = player != nullptr ? player->GetNetAvatar() : nullptr;
  return avatar != nullptr ? avatar->NetId() : 0;
}

// Compares squares, which saves the square root; a distance equal to the reach still counts. An
// offset of (3, 4, 0) gives 25 and so passes for a reach of 5 or more.
bool BombWithinPickupReach(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz <=
         NetSpawnRecord::kPickupReach * NetSpawnRecord::kPickupReach;
}

}  // namespace

// When the allocation fails, the data is deleted here and null is returned, so the caller must not
// use or free the data afterwards.
MPBomb* MakeNetBombTarget(ScriptObject* node, MPBombData* data) {
  auto* target = new (std::nothrow) NetBombTarget(node, data);
  if (target == nullptr) delete data;
  return target;
}

// --- the transition message ------------------------------------------------------------------

void WriteBombTransition(BitStream& s, const NetBombTransition& t) {
  // The order and widths here must match ReadBombTransition exactly, as the stream carries no
  // field names. Each optional value follows its own presence bit and is left out when that bit is
  // false.
  s.WriteBits(t.serial, NetBombTarget::kSerialBits);
  s.WriteRangedInt(t.stateIndex, 0, NetBombTarget::kStateMax);
  s.WriteRangedInt(t.reason, 0, NetBombTarget::kReasonMax);
  if (s.WriteBool(t.hasArmLevel)) s.WriteU32(BombFloatBits(t.armLevel));
  if (s.WriteBool(t.hasFuse)) s.WriteU32(BombFloatBits(t.fuse));
  if (s.WriteBool(t.hasActor)) s.WriteNetId(t.actorId);
}

bool ReadBombTransition(BitStream& s, NetBombTransition& t) {
  // Starting from a fresh record leaves absent optional fields at their defaults instead of values
  // from an earlier read.
  t = NetBombTransition{};
  t.serial = s.ReadBits(NetBombTarget::kSerialBits);
  if (!s.ReadRangedInt(t.stateIndex, 0, NetBombTarget::kStateMax)) return false;
  if (!s.ReadRangedInt(t.reason, 0, NetBombTarget::kReasonMax)) return false;
  t.hasArmLevel = s.ReadBool();
  if (t.hasArmLevel) t.armLevel = BombBitsFloat(s.ReadU32());
  t.hasFuse = s.ReadBool();
  if (t.hasFuse) t.fuse = BombBitsFloat(s.ReadU32());
  t.hasActor = s.ReadBool();
  if (t.hasActor) s.ReadNetId(t.actorId);
  // The bit, float and id reads above are not checked one by one; this catches a stream that ended
  // in any of them. After a false result the record may be partly filled and must not be used.
  return !s.HasReadError();
}

// --- the laid bomb ---------------------------------------------------------------------------

const SpawnedSlot* LastLaidBomb() {
  // The slot pointer can outlast the bomb, so the slot must still be in use, hold the same object
  // as when it was laid, and still be of the bomb pick-up kind.
  const SpawnedSlot* slot = gLastLaidBomb.slot;
  if (slot == nullptr || !slot->InUse() || slot->object != gLastLaidBomb.object ||
      slot->description.category != kBombPickupKind) {
    return nullptr;
  }
  return slot;
}

// Gives the stored position without checking that the bomb is still there; ask LastLaidBomb first.
RQ::Vector3 LastLaidBombPosition() { return gLastLaidBomb.at; }

void ClearLastLaidBomb() { gLastLaidBomb = NetLaidBomb{}; }

// --- the target ------------------------------------------------------------------------------

NetBombTarget::NetBombTarget(ScriptObject* node, MPBombData* data)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetBombTarget::OnMessage, kFamilyLevelPlaying),
      MPBomb(node, data) {}

NetBombTarget::~NetBombTarget() {
  // The level's end takes its pick-ups with it.
  ClearLastLaidBomb();
}

void NetBombTarget::Update(float ticks) {
  // This clock counts ticks, not seconds, and times the request windows in TakeRequestQuota.
  clock_ += ticks;
  MPBomb::Update(ticks);
}

// The array order is the state numbering on the wire: 0 unarmed, 1 arming, 2 armed, 3 defusing, 4
// exploded, 5 defused. Reordering it would change what both sides mean by an index, and kStateMax
// must not go past 5. Any other index gives null, which OnConsoleRequest refuses.
MPBombState* NetBombTarget::StateAt(int32_t index) const {
  MPBombData& d = Data();
  MPBombState* states[] = {&d.unarmed, &d.arming, &d.armed, &d.defusing, &d.exploded, &d.defused};
  return index >= 0 && index <= kStateMax ? states[index] : nullptr;
}

int32_t NetBombTarget::IndexOf(const MPBombState* state) const {
  for (int32_t i = 0; i <= kStateMax; ++i) {
    if (StateAt(i) == state) return i;
  }
  // A pointer that is none of the six states also gives 0, the index of unarmed.
  return 0;
}

// Approves whatever it is asked: the next state comes back unchanged once it has been announced.
MPBombState* NetBombTarget::ApproveTransition(MPBombState* next, CGameObject* actor,
                                              int32_t reason) {
  // A soldier is no player: it goes without an actor.
  return AnnounceTransition(next, BombPlayerOf(actor), reason);
}

MPBombState* NetBombTarget::AnnounceTransition(MPBombState* next, PlayerInterface* actor,
                                               int32_t reason) {
  SendTransition(IndexOf(next), actor != nullptr ? actor->GetNetAvatar() : nullptr, reason);
  return next;
}

void NetBombTarget::SendTransition(int32_t stateIndex, NetAvatar* actor, int32_t reason) {
  // The serial wraps within three bits, so 7 is followed by 0. It advances even when there is no
  // sender to carry the message.
  transitionSerial_ = static_cast<uint8_t>((transitionSerial_ + 1) & 7);
  NetBombTransition t;
  t.serial = transitionSerial_;
  t.stateIndex = stateIndex;
  t.reason = reason;
  // The optional fields describe the state being left, so this must run before the new state is
  // applied. Going from arming to armed sends the arm level and no fuse; going from armed to
  // defusing sends the fuse and no arm level.
  const MPBombState* current = CurrentState();
  const MPBombData& d = Data();
  t.hasArmLevel = current == &d.arming || current == &d.defusing;
  t.armLevel = d.armLevel;
  t.hasFuse = current == &d.armed;
  t.fuse = d.fuseElapsed;
  t.hasActor = actor != nullptr;
  t.actorId = actor != nullptr ? actor->NetId() : 0;
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& s = sender->BeginMessage(*this, PeerMaskExcept(kNetOwnerNobody));
  s.WriteRangedInt(static_cast<int32_t>(kTransition), 0, kCodeMax);
  WriteBombTransition(s, t);
  sender->SendMessage();
}

// Serves the three codes whose payload is one player id: kCarries, kDropped and kPickedUp.
void NetBombTarget::SendPlayerCode(uint32_t code, PlayerInterface* player) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& s = sender->BeginMessage(*this, PeerMaskExcept(kNetOwnerNobody));
  s.WriteRangedInt(static_cast<int32_t>(code), 0, kCodeMax);
  s.WriteNetId(BombNetIdOfPlayer(player));
  sender->SendMessage();
}

void NetBombTarget::DropFromPlayer(CGameObject* player) {
  PlayerInterface* p = BombPlayerOf(player);
  // The old record goes even when the object turns out to be no player, in which case nothing is
  // dropped or sent.
  ClearLastLaidBomb();
  if (p == nullptr) return;
  // The order matters: the earlier laying is forgotten, the base class drops the bomb, and only
  // then are the slot and position read back for the record.
  ForgetLastLaid();
  MPBomb::DropFromPlayer(player);
  SetLastLaidBomb(LastLaidSlot(), LastLaidAt());
  SendPlayerCode(kDropped, p);
}

void NetBombTarget::OnPickedUpByPlayer(CGameObject* player) {
  ClearLastLaidBomb();
  MPBomb::OnPickedUpByPlayer(player);
  SendPlayerCode(kPickedUp, BombPlayerOf(player));
}

void NetBombTarget::LayAtTeamSpawn(int32_t team) {
  ClearLastLaidBomb();
  ForgetLastLaid();
  MPBomb::LayAtTeamSpawn(team);
  SetLastLaidBomb(LastLaidSlot(), LastLaidAt());
}

// Sets the point from which OnFuseTick measures, so the next fuse message is due kFuseSyncSeconds
// after this value.
void NetBombTarget::OnDisarmed(int32_t value) { lastFuseSync_ = static_cast<float>(value); }

void NetBombTarget::OnFuseTick(float elapsed) {
  // Both values are in ticks and their difference is turned into seconds: 30 ticks since the last
  // sync is about 0.5 s. The fuse is thus sent at intervals, not on each call.
  if ((elapsed - lastFuseSync_) * kBombNetTicksToSeconds < kFuseSyncSeconds) return;
  lastFuseSync_ = elapsed;
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& s = sender->BeginMessage(*this, PeerMaskExcept(kNetOwnerNobody));
  s.WriteRangedInt(static_cast<int32_t>(kFuse), 0, kCodeMax);
  s.WriteU32(BombFloatBits(elapsed));
  sender->SendMessage();
}

void NetBombTarget::GiveToRandomTeamPlayer() {
  // The plain choice tells nobody whom it chose: the carrier is the one who had no bomb
  // before it and has one after.
  GameModeServices& services = Services();
  // Slots at or beyond kPlayerSlots are skipped in both loops, which keeps the index inside this
  // array. If no player newly holds a bomb afterwards, no message is sent.
  bool had[kPlayerSlots] = {};
  const int32_t players = services.ScenePlayerCount();
  for (int32_t slot = 0; slot < players && slot < kPlayerSlots; ++slot) {
    const PlayerInterface* p = BombPlayerOf(services.ScenePlayer(slot));
    had[slot] = p != nullptr && p->HasBomb();
  }
  MPBomb::GiveToRandomTeamPlayer();
  for (int32_t slot = 0; slot < players && slot < kPlayerSlots; ++slot) {
    PlayerInterface* p = BombPlayerOf(services.ScenePlayer(slot));
    if (p != nullptr && !had[slot] && p->HasBomb()) {
      SendPlayerCode(kCarries, p);
      return;
    }
  }
}

// --- a console's messages --------------------------------------------------------------------

void NetBombTarget::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  int32_t code = 0;
  if (!stream->ReadRangedInt(code, 0, kCodeMax)) return;
  // A target of another type, or none, gives null here. The payload is still read in that case,
  // and then nothing is done with it.
  auto* bomb = dynamic_cast<NetBombTarget*>(target);
  switch (static_cast<uint32_t>(code)) {
    case kCarries:
    case kDropped:
    case kPickedUp: {
      uint32_t id = 0;
      if (!stream->ReadNetId(id)) return;
      // Who carries and drops is the server's to say.
      if (bomb != nullptr && static_cast<uint32_t>(code) == kPickedUp) {
        bomb->OnConsolePickup(sender, id);
      }
      return;
    }
    case kTransition: {
      NetBombTransition t;
      if (!ReadBombTransition(*stream, t)) return;
      if (bomb != nullptr) bomb->OnConsoleRequest(sender, t);
      return;
    }
    default:
      // The fuse clock is the server's.
      stream->ReadU32();
      return;
  }
}

// Returns the avatar only if its id belongs to the sending console, the avatar manager knows it,
// and it is alive with health above zero. Otherwise null, which both callers treat as a refusal,
// so a console cannot act through another player's avatar.
NetAvatar* NetBombTarget::SendersOwnAvatar(uint8_t sender, uint32_t playerId) const {
  if (NetIdOwner(playerId) != sender) return nullptr;
  AvatarManager* avatars = GetAvatarManager();
  ServerAvatar* entry = avatars != nullptr ? avatars->FindByNetId(playerId) : nullptr;
  NetAvatar* avatar = entry != nullptr ? entry->avatar : nullptr;
  if (avatar == nullptr || !avatar->IsAlive()) return nullptr;
  const PlayerInterface* player = avatar->GetPlayerInterface();
  if (player == nullptr || player->GetHealth() <= 0.0f) return nullptr;
  return avatar;
}

void NetBombTarget::OnConsolePickup(uint8_t sender, uint32_t playerId) {
  NetAvatar* avatar = SendersOwnAvatar(sender, playerId);
  PlayerInterface* player = avatar != nullptr ? avatar->GetPlayerInterface() : nullptr;
  const MPBomb* carrierTarget = ActiveBombCarrierTarget();
  // Only a laid bomb can be picked up, once, by a player of the team that carries it who
  // carries none and stands by it.
  if (player == nullptr || LastLaidBomb() == nullptr || carrierTarget == nullptr ||
      player->HasBomb() || player->GetTeam() != carrierTarget->GetTeam() ||
      !BombWithinPickupReach(avatar->Position(), gLastLaidBomb.at)) {
    Refuse();
    return;
  }
  // The slot is copied out first because clearing the record resets it, and ReleasePickup below
  // still needs it.
  SpawnedSlot* laid = gLastLaidBomb.slot;
  ClearLastLaidBomb();
  MPBomb::OnPickedUpByPlayer(player->GetPlayerObject());
  // Taken, it leaves the ground, as a granted pick-up does: nobody else can take it again.
  Services().ReleasePickup(laid);
}

// Allows kRequestsPerSecond requests per sender in a window that opens with its first request.
// With a window opened at clock 100, a request at 150 counts in it, while one at 160 is 60 ticks
// on, past 59.94, and opens a new one.
bool NetBombTarget::TakeRequestQuota(uint8_t sender) {
  if (sender >= kPlayerSlots) return false;
  if (windowCount_[sender] == 0 || clock_ - windowStart_[sender] >= kBombTicksPerSecond) {
    windowStart_[sender] = clock_;
    windowCount_[sender] = 0;
  }
  if (windowCount_[sender] >= kRequestsPerSecond) return false;
  ++windowCount_[sender];
  return true;
}

// Decides whether this player may ask for this step from the current state. A console can begin
// arming or defusing, or break off what it began; any other pairing of state and reason is
// refused.
bool NetBombTarget::MayRequest(PlayerInterface& player, MPBombState* next, int32_t reason) {
  MPBombData& d = Data();
  const MPBombState* current = CurrentState();
  CGameObject* object = player.GetPlayerObject();
  const int32_t team = player.GetTeam();
  const bool inRange = MPBombData::Contains(d.players, kBombPlayersInRange, object);
  if (reason == kBombReasonBegin) {
    // Arming needs a player of the target's own team in range. If the bomb is a carried one, the
    // player must also hold it and the team must not have one planted already.
    if (current == &d.unarmed && next == &d.arming) {
      return team == GetTeam() && inRange && (d.carried == 0 || player.HasBomb()) &&
             !(d.carried != 0 && Services().IsTeamBombPlanted(GetTeam()));
    }
    if (current == &d.armed && next == &d.defusing) {
      return team == static_cast<int32_t>(d.otherTeam) && inRange;
    }
    return false;
  }
  if (reason == kBombReasonInterrupted) {
    const bool letGo = (current == &d.arming && next == &d.unarmed) ||
                       (current == &d.defusing && next == &d.armed);
    // Letting go counts only from the player recorded as the one acting, so nobody can interrupt
    // someone else's arming or defusing.
    return letGo && d.actor.get() == object;
  }
  // Completions are the server's own.
  return false;
}

// Each accepted request moves the serial on, so of two requests built on serial 3 the first is
// taken and the second, now facing 4, is refused. The quota test stands last in the chain, so a
// request refused for another reason uses none of it.
void NetBombTarget::OnConsoleRequest(uint8_t sender, const NetBombTransition& request) {
  MPBombState* next = StateAt(request.stateIndex);
  const MPBomb* deciding = DecidingBombTarget();
  NetAvatar* avatar = request.hasActor ? SendersOwnAvatar(sender, request.actorId) : nullptr;
  PlayerInterface* player = avatar != nullptr ? avatar->GetPlayerInterface() : nullptr;
  // A request built on an old serial, or for what another target decided, is stale. The
  // console's arm level and fuse describe its own copy and are never applied.
  if (next == nullptr || next == CurrentState() || request.serial != transitionSerial_ ||
      (deciding != nullptr && deciding != this) || player == nullptr ||
      !MayRequest(*player, next, request.reason) || !TakeRequestQuota(sender)) {
    Refuse();
    return;
  }
  // Announce before applying: the message takes its arm level or fuse from the state still
  // current, which ApplyTransition then replaces.
  AnnounceTransition(next, player, request.reason);
  ApplyTransition(next, player->GetPlayerObject(), request.reason);
}
