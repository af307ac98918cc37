#pragma once

// Wire layout. A placement (rows 0-2 its axes, row 3 its position, the third axis up):
//   upright      1 bit: the third axis is exactly (0, 0, 1)
//   upright:     unrotated, 1 bit: the first two axes are exactly (1, 0, 0) and (0, 1, 0);
//                rotated: the heading in 8 bits over [-pi, pi], the angle of the first axis
//   not upright: the nine axis components as raw floats, row by row
//   position     x, y in 13 bits and z in 8 (quantised floats), each clamped to the loaded
//                base compartment's bounds; [0, 1] without one, and then a reader leaves 0
// The spawn message (family 9, to the spawn manager): the record's net id, the placement, the
// object type (32 bits), stays (1), thrown (1), amount (32), pick-up kind (32), then a bit and,
// when set, the initial velocity as three raw floats (sent only from a squared length of
// 0.000001 on). A record's message (family 47): a 2-bit code and nothing else.

// Objects the game spawns during a round (dropped weapons, pick-ups, objective items, thrown
// props) exist on every machine. The server announces each one to every console with the
// spawn manager's message, and each gets a spawn record whose net id names the object
// everywhere. A console asks its record for a pick-up; the server decides who gets it, tells
// him alone that he did and the others that it is gone. Three object types that come back at
// fixed places keep their id from one appearance to the next, so that a console can match its
// own copy by position. Main thread only.

#include <cfloat>
#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "net/game/net_avatar.h"
#include "net/game/net_family.h"
#include "net/link/net_sender.h"
#include "object/spawning/spawned_objects.h"

class BitStream;

// The placement as every receiver decodes it; bounds null: none loaded.
void WriteSpawnTransform(BitStream& stream, const RQ::Matrix4& placement,
                         const NetLevelBounds* bounds);
// False when the stream ended. Without bounds the position reads as 0.
bool ReadSpawnTransform(BitStream& stream, RQ::Matrix4& placement, const NetLevelBounds* bounds);
// The heading the rotated form carries: the angle of the first axis in [-pi, pi]; 0 when the
// first axis' third component is not strictly between -1 and 1.
float SpawnHeading(const RQ::Matrix4& placement);
// The position a receiver decodes (the bounds' box, or [0, 1] without bounds).
RQ::Vector3 DecodedSpawnPosition(const RQ::Vector3& position, const NetLevelBounds* bounds);

// One spawn message's fields.
struct NetSpawnMessage {
  static constexpr float kMinVelocitySq = 0.000001f;
  uint32_t recordId = 0;
  RQ::Matrix4 placement;
  uint32_t type = 0;
  bool stays = false;
  bool thrown = false;
  uint32_t amount = 0;
  uint32_t kind = 0;
  bool hasVelocity = false;
  RQ::Vector3 velocity;
};
// The velocity goes only when hasVelocity is set and it is long enough.
void WriteSpawnMessage(BitStream& stream, const NetSpawnMessage& message,
                       const NetLevelBounds* bounds);
bool ReadSpawnMessage(BitStream& stream, NetSpawnMessage& message, const NetLevelBounds* bounds);

class NetSpawnRecord;

// What the records ask of the level's spawned-object pool. The pool's own unless a test
// installs another.
struct NetSpawnPool {
  // Where the slot's object is now; false when it has none.
  bool (*position)(const SpawnedSlot& slot, RQ::Vector3* out) = nullptr;
  // The pick-up is used up: the owner's script object hears so (and is forgotten), then the
  // pool releases the slot, which announces the removal once and deletes the record.
  void (*usedUp)(SpawnedSlot& slot) = nullptr;
};
// Null: the level's pool.
void InstallNetSpawnPool(const NetSpawnPool* pool);

// The pick-up kinds whose grant has an effect on the server.
enum NetSpawnKind : uint32_t {
  kNetSpawnKindHealth = 1,
  kNetSpawnKindObjectiveItem = 6,
  kNetSpawnKindBomb = 7,
  kNetSpawnKindAlliedFlag = 8,
  kNetSpawnKindAxisFlag = 9,
};

// One per networked spawned object (family 47), made and deleted with its slot's object. It is
// unclaimed until a pick-up is granted and live until its removal was sent.
class NetSpawnRecord : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 47;
  static constexpr uint8_t kUnclaimed = 255;
  static constexpr int kCodeBits = 2;
  enum Code : uint32_t { kRemoved = 0, kPickupRequest = 1, kGranted = 2 };
  // A console reports a touch of the pick-up's phantom (its radius); its avatar's networked
  // position may lag where the console stood by this much.
  static constexpr float kReplicationSlack = 2.0f;
  static constexpr float kPickupReach = kSpawnPhantomRadius + kReplicationSlack;

  // The id the manager chose (a fixed place's kept one, or a fresh one).
  NetSpawnRecord(SpawnedSlot* slot, uint32_t netId);
  // Lets go of its slot, which may outlive it.
  ~NetSpawnRecord() override;

  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

  // Removed = 1, then code 0 to the masked peers.
  void SendRemoved(PeerMask mask);
  // The pool released the slot: every peer is told once.
  void BroadcastOnce();
  // Code 2 to the claimer alone.
  void SendGranted();
  // A console's request. Granted only to a living avatar within reach whose pick-up rules hold
  // (the carried objective's for kinds 6, 8 and 9, the bomb's team for kind 7), and only for
  // the first: a refused request gets no answer and the pick-up stays claimable.
  void OnServerPickup(uint8_t peer);

  SpawnedSlot* Slot() const { return slot_; }
  uint8_t Claimer() const { return claimer_; }
  bool Removed() const { return removed_ != 0; }

 private:
  friend class NetSpawnManager;
  // The grant's server-side effect; false (and nothing done) when the rules refuse it.
  bool MayTake(uint32_t kind, NetAvatar& avatar) const;
  void ApplyEffect(uint32_t kind, NetAvatar& avatar);

  SpawnedSlot* slot_;
  uint8_t claimer_ = kUnclaimed;
  uint8_t removed_ = 0;
  // Set by the destructor when an effect let the record go.
  bool* deleted_ = nullptr;
};

// The session's spawn manager (family 9, GetNetSpawnManager): the fixed places' entries, which
// the join snapshot sends a joining console.
class NetSpawnManager : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 9;
  static constexpr int kEntries = 30;
  static constexpr int kFixedSpotTypeCount = 3;
  static constexpr uint32_t kFixedSpotTypes[kFixedSpotTypeCount] = {0x071D3027u, 0x587B5315u,
                                                                    0xE6611A23u};

  struct Entry {
    NetSpawnRecord* record = nullptr;
    uint8_t linked = 0;
    float x = FLT_MAX;
    float y = FLT_MAX;
    float z = FLT_MAX;
    uint32_t recordId = 0;
  };

  NetSpawnManager();
  // The entries' records go (Reset).
  ~NetSpawnManager() override;

  // Entries 0 to entryCount - 1 are in use.
  int32_t entryCount = 0;
  const Entry& EntryAt(int32_t index) const { return entries_[index]; }
  Entry& EntryAt(int32_t index) { return entries_[index]; }

  // The pool spawned an object: its record, stored in the slot, and the spawn message to every
  // peer. False when no id is left (the pool then releases the spawn).
  bool AnnounceSpawn(SpawnedSlot* slot, const SpawnAnnouncement& spawn);
  void SendSpawn(uint32_t recordId, const SpawnAnnouncement& spawn);
  // The family-9 handler: spawns go from the server to the consoles only. A console's is read
  // whole and changes nothing.
  static void OnSpawnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
  // The pool cleans a slot up: the record's entry lets go of it (keeping its place and id for
  // the next appearance there), and the record is deleted.
  void RemoveRecord(NetSpawnRecord* record);
  // Level teardown of a continuing session: every entry empty, their records deleted, kept ids
  // free again.
  void Reset();

  static bool IsFixedSpotType(uint32_t type);

 private:
  // A fresh id of the records' range that no entry keeps; kNoNetId when none is left.
  uint32_t FreshRecordId() const;
  bool IsKeptId(uint32_t id) const;
  // The record under that id in the slot, and the spawn message; false (nothing made) for no id.
  NetSpawnRecord* MakeRecord(SpawnedSlot* slot, uint32_t id, const SpawnAnnouncement& spawn);

  Entry entries_[kEntries];
  // Each warning once a level.
  bool warnedFull_ = false;
  bool warnedNoId_ = false;
};

// The pool's hooks on the server, with or without a spawn manager: the record's removal told
// once, and the record gone.
void NetSpawnRecord_BroadcastOnce(NetSpawnRecord* record);
void NetSpawnRecord_Remove(NetSpawnRecord* record);
