/*
 * Announces spawned objects to every peer, keeps a network record for them, and decides which
 * player gets a pick-up. AnnounceSpawn ties a slot to a record and sends its type and placement. A
 * pick-up request later reaches that record, which checks reach and the mode's rules, applies the
 * effect and tells the claimer and the others. Objects of the fixed types keep one id for each
 * place in the manager's table, so an object that returns there gets the same id. Slot and record
 * point at each other, and either side's removal has to clear the links.
 */
#include "net/game/net_spawns.h"

#include <cmath>
#include <cstring>
#include <new>

#include "logic/mp_bomb.h"
#include "logic/mp_game_mode.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_managers.h"
#include "net/objects/net_host_hooks.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "object/entity/script_object.h"
#include "object/scene/game_object.h"
#include "platform/print.h"
#include "player/player_interface.h"
#include "player/player_services.h"

namespace {

constexpr double kSpawnPi = 3.14159265358979323846;
constexpr float kSpawnHeadingMax = 3.1415927f;
constexpr int kSpawnHeadingBits = 8;
// The scratch stream a fixed place's position is decoded through, as a receiver reads it.
constexpr int kSpawnScratchRecordSize = 500;

// Stands in when the level has no bounds, so a position still takes its usual bits on the wire;
// ReadSpawnTransform then discards it.
const NetLevelBounds kSpawnUnitBounds = {RQ::Vector3(0.0f, 0.0f, 0.0f),
                                         RQ::Vector3(1.0f, 1.0f, 1.0f)};

// The comparison is exact: the slightest tilt in the third row selects the full matrix form.
bool SpawnIsUpright(const RQ::Matrix4& m) {
  return m.m[8] == 0.0f && m.m[9] == 0.0f && m.m[10] == 1.0f;
}

// Looks at the first two rows only, so it means unrotated just for a matrix that SpawnIsUpright
// has accepted.
bool SpawnIsUnrotated(const RQ::Matrix4& m) {
  return m.m[0] == 1.0f && m.m[1] == 0.0f && m.m[2] == 0.0f && m.m[4] == 0.0f &&
         m.m[5] == 1.0f && m.m[6] == 0.0f;
}

uint32_t SpawnFloatBits(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

float SpawnBitsFloat(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

RQ::Vector3 SpawnPositionOf(const RQ::Matrix4& m) { return RQ::Vector3(m.m[12], m.m[13], m.m[14]); }

// --- the level's pool ----------------------------------------------------------------------

bool PoolPosition(const SpawnedSlot& slot, RQ::Vector3* out) {
  const CStaticObject* object = slot.Object();
  // A slot without an object has no position, and OnServerPickup then refuses the request.
  if (object == nullptr) return false;
  *out = object->WorldMatrix().Row(3);
  return true;
}

void PoolUsedUp(SpawnedSlot& slot) {
  // The owner word holds a script object of the current level, or 0.
  ScriptObject* owner = reinterpret_cast<ScriptObject*>(slot.description.owner);
  // The word alone does not show that the script object still exists, so it is checked before the
  // message is sent.
  if (owner != nullptr && ScriptObject_IsLive(owner)) {
    ScriptObject_SendMessage(&owner, kPickupUsedMessage, 0, 0);
  }
  // Told it was picked up, the owner does not also hear that it went.
  slot.description.owner = 0;
  SpawnedObjectPool::ReleaseByObject(slot.Object());
}

const NetSpawnPool kLevelSpawnPool = [] {
  NetSpawnPool pool;
  pool.position = &PoolPosition;
  pool.usedUp = &PoolUsedUp;
  return pool;
}();
const NetSpawnPool* gSpawnPool = &kLevelSpawnPool;

template <typename T>
void DestroyRecord(T* record) {
  if (record == nullptr) return;
  // Records are built with placement new in pool memory, so the destructor is called by hand and
  // the block goes back to the pool; a plain delete would not match.
  record->~T();
  NetPoolFree(record);
}

// The avatar of the player index while it lives; null for a dead or absent one.
NetAvatar* LivingAvatarOf(uint8_t playerIndex) {
  AvatarManager* avatars = GetAvatarManager();
  const ServerAvatar* entry = avatars != nullptr ? avatars->FindByPlayerIndex(playerIndex) : nullptr;
  NetAvatar* avatar = entry != nullptr ? entry->avatar : nullptr;
  if (avatar == nullptr || !avatar->IsAlive()) return nullptr;
  const NetAvatarPlayer* player = avatar->AsPlayer();
  // Being alive is not enough: health must also be above zero, and an avatar without a player
  // counts as absent.
  return player != nullptr && player->GetHealth() > 0.0f ? avatar : nullptr;
}

CGameObject* PlayerObjectOf(NetAvatar& avatar) {
  PlayerInterface* player = avatar.GetPlayerInterface();
  return player != nullptr ? player->GetPlayerObject() : nullptr;
}

// Compares squared distances, which needs no square root; a distance exactly equal to the reach
// still counts.
bool WithinReach(const RQ::Vector3& a, const RQ::Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz <=
         NetSpawnRecord::kPickupReach * NetSpawnRecord::kPickupReach;
}

}  // namespace

// --- the placement ---------------------------------------------------------------------------

float SpawnHeading(const RQ::Matrix4& m) {
  // When the first row points straight up or down there is no heading to take, so 0 is used. The
  // negated test also sends a NaN here.
  if (!(m.m[2] > -1.0f && m.m[2] < 1.0f)) return 0.0f;
  // The heading is the angle of the first row in the horizontal plane: a row of (0, 1, 0) gives
  // half of pi.
  double h = std::atan2(static_cast<double>(m.m[1]), static_cast<double>(m.m[0]));
  if (h > kSpawnPi) h -= 2.0 * kSpawnPi;
  if (h < -kSpawnPi) h += 2.0 * kSpawnPi;
  return static_cast<float>(h);
}

void WriteSpawnTransform(BitStream& s, const RQ::Matrix4& m, const NetLevelBounds* bounds) {
  if (s.WriteBool(SpawnIsUpright(m))) {
    if (!s.WriteBool(SpawnIsUnrotated(m))) {
      // Eight bits over a full turn make steps of about 1.4 degrees, so the receiver's heading is
      // close but not exact.
      s.WriteQuantizedFloat(SpawnHeading(m), kSpawnHeadingBits, -kSpawnHeadingMax,
                            kSpawnHeadingMax);
    }
  } else {
    for (int row = 0; row < 3; ++row) {
      // A tilted object sends nine raw floats, 288 bits. The index skips the fourth element of
      // each row: row 1, column 2 is element 6.
      for (int column = 0; column < 3; ++column) s.WriteU32(SpawnFloatBits(m.m[4 * row + column]));
    }
  }
  const NetLevelBounds& b = bounds != nullptr ? *bounds : kSpawnUnitBounds;
  s.WriteQuantizedVector(SpawnPositionOf(m), NetAvatarWire::kPositionBits, b.min, b.max);
}

bool ReadSpawnTransform(BitStream& s, RQ::Matrix4& m, const NetLevelBounds* bounds) {
  // Starts from the identity because the short forms leave most elements unsent.
  m.Identity();
  if (s.ReadBool()) {
    if (!s.ReadBool()) {
      float heading = 0.0f;
      s.ReadQuantizedFloat(heading, kSpawnHeadingBits, -kSpawnHeadingMax, kSpawnHeadingMax);
      // Rebuilds the first two rows from the heading, the inverse of SpawnHeading: half of pi
      // gives about (0, 1, 0) and (-1, 0, 0).
      const float c = static_cast<float>(std::cos(static_cast<double>(heading)));
      const float n = static_cast<float>(std::sin(static_cast<double>(heading)));
      m.m[0] = c;
      m.m[1] = n;
      m.m[4] = -n;
      m.m[5] = c;
    }
  } else {
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 3; ++column) m.m[4 * row + column] = SpawnBitsFloat(s.ReadU32());
    }
  }
  const NetLevelBounds& b = bounds != nullptr ? *bounds : kSpawnUnitBounds;
  RQ::Vector3 at;
  // The position is read even without bounds, or the fields after it would be read from the wrong
  // bit. Only the result is dropped then, leaving the object at the origin.
  s.ReadQuantizedVector(at, NetAvatarWire::kPositionBits, b.min, b.max);
  if (bounds != nullptr) {
    m.m[12] = at.x;
    m.m[13] = at.y;
    m.m[14] = at.z;
  }
  return !s.HasReadError();
}

RQ::Vector3 DecodedSpawnPosition(const RQ::Vector3& position, const NetLevelBounds* bounds) {
  const NetLevelBounds& b = bounds != nullptr ? *bounds : kSpawnUnitBounds;
  BitStream scratch(kSpawnScratchRecordSize);
  scratch.WriteQuantizedVector(position, NetAvatarWire::kPositionBits, b.min, b.max);
  // Goes back to the start so that the bits just written are the ones read.
  scratch.SetPosition(0);
  RQ::Vector3 decoded;
  scratch.ReadQuantizedVector(decoded, NetAvatarWire::kPositionBits, b.min, b.max);
  return decoded;
}

void WriteSpawnMessage(BitStream& s, const NetSpawnMessage& message, const NetLevelBounds* bounds) {
  s.WriteNetId(message.recordId);
  WriteSpawnTransform(s, message.placement, bounds);
  s.WriteU32(message.type);
  s.WriteBool(message.stays);
  s.WriteBool(message.thrown);
  s.WriteU32(message.amount);
  s.WriteU32(message.kind);
  const RQ::Vector3& v = message.velocity;
  // A velocity under the minimum is sent as none, and the reader then has hasVelocity false and a
  // zero vector.
  const bool moving =
      message.hasVelocity && v.x * v.x + v.y * v.y + v.z * v.z >= NetSpawnMessage::kMinVelocitySq;
  if (s.WriteBool(moving)) s.WriteVector(v);
}

bool ReadSpawnMessage(BitStream& s, NetSpawnMessage& message, const NetLevelBounds* bounds) {
  s.ReadNetId(message.recordId);
  ReadSpawnTransform(s, message.placement, bounds);
  message.type = s.ReadU32();
  message.stays = s.ReadBool();
  message.thrown = s.ReadBool();
  message.amount = s.ReadU32();
  message.kind = s.ReadU32();
  message.hasVelocity = s.ReadBool();
  message.velocity = RQ::Vector3(0.0f, 0.0f, 0.0f);
  if (message.hasVelocity) s.ReadVector(message.velocity);
  // On false the message may be partly filled with values read past the end.
  return !s.HasReadError();
}

void InstallNetSpawnPool(const NetSpawnPool* pool) {
  // Only the pointer is kept, so an installed pool must live until another one replaces it.
  gSpawnPool = pool != nullptr ? pool : &kLevelSpawnPool;
}

// --- the records -----------------------------------------------------------------------------

NetSpawnRecord::NetSpawnRecord(SpawnedSlot* slot, uint32_t netId)
    : NetFamilyObject(kFamilyPriorityManager, kClassId, GivenNetId{netId},
                      &NetSpawnRecord::OnMessage, kFamilyLevelPlaying),
      slot_(slot) {}

NetSpawnRecord::~NetSpawnRecord() {
  // Tells OnServerPickup, which may still be running on this record, that the object is gone.
  if (deleted_ != nullptr) *deleted_ = true;
  // The slot's pointer is cleared only if it still names this record, so a successor's link is
  // left alone.
  if (slot_ != nullptr && slot_->netRecord == this) slot_->netRecord = nullptr;
}

void NetSpawnRecord::SendRemoved(PeerMask mask) {
  // Set before the sender is looked up: even with no network the record counts as removed, and
  // later requests and broadcasts do nothing.
  removed_ = 1;
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  sender->BeginMessage(*this, mask).WriteBits(uint32_t{kRemoved}, kCodeBits);
  sender->SendMessage();
}

void NetSpawnRecord::BroadcastOnce() {
  // A removal already sent to some peers also counts, so the claimer, who got the grant instead,
  // is not sent one afterwards.
  if (removed_ == 0) SendRemoved(kEveryPeer);
}

void NetSpawnRecord::SendGranted() {
  NetSender* sender = GetNetSender();
  // The claimer must be set before this is called; an empty mask means there is nobody to tell.
  const PeerMask mask = PeerMaskOf(claimer_);
  if (sender == nullptr || mask == 0) return;
  sender->BeginMessage(*this, mask).WriteBits(uint32_t{kGranted}, kCodeBits);
  sender->SendMessage();
}

void NetSpawnRecord::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  const uint32_t code = stream->ReadBits(kCodeBits);
  if (stream->HasReadError()) return;
  auto* record = dynamic_cast<NetSpawnRecord*>(target);
  // Removals and grants come from the server alone.
  if (record == nullptr || code != kPickupRequest) return;
  record->OnServerPickup(sender);
}

// Only asks and changes nothing. ApplyEffect uses the mode and player pointers unchecked, so this
// must have returned true for the same kind and avatar first.
bool NetSpawnRecord::MayTake(uint32_t kind, NetAvatar& avatar) const {
  switch (kind) {
    case kNetSpawnKindObjectiveItem:
    case kNetSpawnKindAlliedFlag:
    case kNetSpawnKindAxisFlag: {
      // The mode decides (no player takes his own side's flag); without one nobody may.
      MPCarriedObjective* objective = ActiveCarriedObjective();
      CGameObject* player = PlayerObjectOf(avatar);
      return objective != nullptr && player != nullptr &&
             objective->CanPickUp(static_cast<int32_t>(kind), player);
    }
    case kNetSpawnKindBomb: {
      const MPBomb* bomb = ActiveBombCarrierTarget();
      const PlayerInterface* player = avatar.GetPlayerInterface();
      // One bomb a player, and only for the team the bomb belongs to.
      return bomb != nullptr && player != nullptr && !player->HasBomb() &&
             player->GetTeam() == bomb->GetTeam();
    }
    default:
      // Kinds without a rule of their own, health among them, are open to any living player within
      // reach.
      return true;
  }
}

void NetSpawnRecord::ApplyEffect(uint32_t kind, NetAvatar& avatar) {
  switch (kind) {
    case kNetSpawnKindHealth: {
      const float amount = static_cast<float>(slot_->description.words[0]);
      // The slot's first word is a percentage of the maximum health: 25 with a maximum of 200 adds
      // 50.
      avatar.AddHealth(avatar.AsPlayer()->GetMaxHealth() * amount * 0.01f);
      break;
    }
    case kNetSpawnKindObjectiveItem:
    case kNetSpawnKindAlliedFlag:
    case kNetSpawnKindAxisFlag:
      // As the local pick-up does: the carry and delivery modes learn their carrier here.
      ActiveCarriedObjective()->OnPickUp(static_cast<int32_t>(kind), PlayerObjectOf(avatar),
                                         slot_->Object(), false);
      break;
    case kNetSpawnKindBomb:
      ActiveBombCarrierTarget()->OnPickedUpByPlayer(PlayerObjectOf(avatar));
      break;
    default:
      break;
  }
}

void NetSpawnRecord::OnServerPickup(uint8_t peer) {
  // The first accepted request takes the claim; those that arrive after it end here.
  if (removed_ != 0 || claimer_ != kUnclaimed || slot_ == nullptr) return;
  // A dead or absent player's claim would take the pick-up from everybody while nobody has it.
  NetAvatar* avatar = LivingAvatarOf(peer);
  RQ::Vector3 at;
  // The checks run in this order because the reach test needs both the avatar and the position
  // filled in by the pool.
  if (avatar == nullptr || !gSpawnPool->position(*slot_, &at) ||
      !WithinReach(avatar->Position(), at)) {
    return;
  }
  const uint32_t kind = slot_->description.category;
  if (!MayTake(kind, *avatar)) return;
  // The claim is made before the effect runs, so a request arriving from within it is refused, and
  // SendGranted reads its receiver from here.
  claimer_ = peer;
  // A mode's pick-up may release the object (and with it this record).
  bool deleted = false;
  deleted_ = &deleted;
  ApplyEffect(kind, *avatar);
  // Once deleted, no member may be touched, not even deleted_ itself.
  if (deleted) return;
  // The flag lives on this call's stack, so the pointer is cleared before returning; the
  // destructor would otherwise write through a stale address.
  deleted_ = nullptr;
  SendGranted();
  // A kept object stays in the level, so no removal is sent and its slot is not released.
  if (slot_->Keep()) return;
  // Everyone but the claimer is told of the removal; the claimer has had the grant.
  SendRemoved(~PeerMaskOf(peer));
  // The release deletes this record; its broadcast finds the removal sent.
  gSpawnPool->usedUp(*slot_);
}

void NetSpawnRecord_BroadcastOnce(NetSpawnRecord* record) {
  if (record != nullptr) record->BroadcastOnce();
}

void NetSpawnRecord_Remove(NetSpawnRecord* record) {
  if (record == nullptr) return;
  if (NetSpawnManager* manager = GetNetSpawnManager()) {
    // Goes through the manager so that its table does not keep a pointer to the freed record.
    // Without a manager only the record itself has to go.
    manager->RemoveRecord(record);
    return;
  }
  DestroyRecord(record);
}

// --- the manager -----------------------------------------------------------------------------

constexpr uint32_t NetSpawnManager::kFixedSpotTypes[kFixedSpotTypeCount];

NetSpawnManager::NetSpawnManager()
    : NetFamilyObject(kFamilyPriorityManager, kClassId, kNetOwnerNobody,
                      &NetSpawnManager::OnSpawnMessage, kFamilyLevelPlaying) {}

NetSpawnManager::~NetSpawnManager() { Reset(); }

bool NetSpawnManager::IsFixedSpotType(uint32_t type) {
  for (uint32_t fixed : kFixedSpotTypes) {
    if (fixed == type) return true;
  }
  return false;
}

// An id counts as kept as long as its place is in the table, whether or not an object is there
// now.
bool NetSpawnManager::IsKeptId(uint32_t id) const {
  for (int32_t i = 0; i < entryCount && i < kEntries; ++i) {
    if (entries_[i].recordId == id) return true;
  }
  return false;
}

uint32_t NetSpawnManager::FreshRecordId() const {
  const uint8_t owner = NetLocalPlayerIndex();
  // Each call takes the range's next id that no record holds: a kept id is passed over until
  // Reset frees it, else a dropped weapon could take it and the returning object would share
  // it. The ids it cycles through are all kept when kEntries + 1 calls found none that is not.
  for (int tries = 0; tries <= kEntries; ++tries) {
    const uint32_t id = AllocateNetId(NetSpawnRecord::kClassId, owner);
    if (id == kNoNetId) return kNoNetId;
    if (!IsKeptId(id)) return id;
  }
  return kNoNetId;
}

NetSpawnRecord* NetSpawnManager::MakeRecord(SpawnedSlot* slot, uint32_t id,
                                            const SpawnAnnouncement& spawn) {
  // Running out of ids and running out of memory both end in a null block and share the path
  // below.
  void* block = id != kNoNetId ? NetPoolAlloc(sizeof(NetSpawnRecord)) : nullptr;
  if (block == nullptr) {
    if (!warnedNoId_) {
      // Warns once until Reset, as every later spawn could fail the same way.
      warnedNoId_ = true;
      PRINT_print(kPrintChannelGeneral,
                  "WARNING: no spawn record can be had for an object of type 0x%08x (every id in "
                  "use or no memory); such spawns are removed at once\n",
                  static_cast<uint32_t>(spawn.model));
    }
    return nullptr;
  }
  auto* record = new (block) NetSpawnRecord(slot, id);
  // The slot is linked before the spawn is sent, so a record that has been announced can be found
  // from its slot.
  slot->netRecord = record;
  SendSpawn(id, spawn);
  return record;
}

bool NetSpawnManager::AnnounceSpawn(SpawnedSlot* slot, const SpawnAnnouncement& spawn) {
  if (slot == nullptr) return false;
  const uint32_t type = static_cast<uint32_t>(spawn.model);
  // Other types have no place to return to: they take a fresh id each time and no table entry.
  if (!IsFixedSpotType(type)) return MakeRecord(slot, FreshRecordId(), spawn) != nullptr;

  // The place as every console decodes it: the same bits are the same place.
  const RQ::Vector3 at = DecodedSpawnPosition(SpawnPositionOf(spawn.placement), GetBaseCompartment());
  for (int32_t i = 0; i < entryCount && i < kEntries; ++i) {
    Entry& entry = entries_[i];
    if (entry.x != at.x || entry.y != at.y || entry.z != at.z) continue;
    // Two objects at one place at once cannot share the id: the second would stay unreplicated
    // and could never be picked up. It takes a fresh one, and the place keeps its own.
    if (LookupNetObject(entry.recordId) != nullptr) {
      return MakeRecord(slot, FreshRecordId(), spawn) != nullptr;
    }
    // The place is known and empty, so the object comes back under the id it had before.
    NetSpawnRecord* record = MakeRecord(slot, entry.recordId, spawn);
    if (record == nullptr) return false;
    entry.record = record;
    entry.linked = 1;
    return true;
  }
  const uint32_t id = FreshRecordId();
  if (entryCount >= kEntries) {
    if (!warnedFull_) {
      warnedFull_ = true;
      PRINT_print(kPrintChannelGeneral,
                  "WARNING: more than %d fixed places of spawned objects; an object of type "
                  "0x%08x at a new place keeps no id for its next appearance\n",
                  kEntries, type);
    }
    // The object is still announced and can be picked up; only its place is not remembered.
    return MakeRecord(slot, id, spawn) != nullptr;
  }
  NetSpawnRecord* record = MakeRecord(slot, id, spawn);
  // The table grows only after the record exists, so a failed spawn uses up no entry.
  if (record == nullptr) return false;
  Entry& entry = entries_[entryCount++];
  entry.record = record;
  entry.linked = 1;
  // Stores the decoded position rather than the original, since the next spawn is compared in
  // decoded form.
  entry.x = at.x;
  entry.y = at.y;
  entry.z = at.z;
  entry.recordId = id;
  return true;
}

void NetSpawnManager::SendSpawn(uint32_t recordId, const SpawnAnnouncement& spawn) {
  NetSender* sender = GetNetSender();
  // Without a sender nothing goes out, but the record stays valid and MakeRecord still returns it.
  if (sender == nullptr) return;
  NetSpawnMessage message;
  message.recordId = recordId;
  message.placement = spawn.placement;
  message.type = static_cast<uint32_t>(spawn.model);
  message.stays = spawn.stays;
  message.thrown = spawn.thrown;
  message.amount = spawn.amount;
  message.kind = spawn.kind;
  message.hasVelocity = spawn.hasVelocity;
  message.velocity = spawn.velocity;
  // Uses the same bounds as AnnounceSpawn's decoding, so receivers arrive at the very position the
  // table compares.
  WriteSpawnMessage(sender->BeginMessage(*this, kEveryPeer), message, GetBaseCompartment());
  sender->SendMessage();
}

// A spawn message received here is read and then dropped: it creates no object and no record.
void NetSpawnManager::OnSpawnMessage(uint8_t, BitStream* stream, NetObject*, bool) {
  if (stream == nullptr) return;
  NetSpawnMessage message;
  ReadSpawnMessage(*stream, message, GetBaseCompartment());
}

void NetSpawnManager::RemoveRecord(NetSpawnRecord* record) {
  if (record == nullptr) return;
  for (Entry& entry : entries_) {
    if (entry.record != record) continue;
    // Only the link is cleared. The position and id stay, which is what lets the place give its id
    // to the next object.
    entry.record = nullptr;
    entry.linked = 0;
    break;
  }
  // A record with a fresh id and no entry matches nothing above and is simply destroyed.
  DestroyRecord(record);
}

void NetSpawnManager::Reset() {
  for (Entry& entry : entries_) {
    entry.linked = 0;
    NetSpawnRecord* record = entry.record;
    // The entry lets go of the record before it is destroyed, so the table never points at freed
    // memory.
    entry.record = nullptr;
    DestroyRecord(record);
    entry.x = FLT_MAX;
    entry.y = FLT_MAX;
    entry.z = FLT_MAX;
  }
  // With no entries counted, the kept ids are free for FreshRecordId again and every place starts
  // unknown.
  entryCount = 0;
  warnedFull_ = false;
  warnedNoId_ = false;
}
