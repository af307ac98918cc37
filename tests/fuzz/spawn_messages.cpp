// Fuzz target for the networked spawns' families as any console may send them: the spawn
// manager's (9) and a spawn record's (47). Nothing crashes or reads outside the message; a
// spawn message from a console changes nothing; only a pick-up request can bring an answer,
// and then only a grant to the living player at hand who asked, and the removal to the others.
//
// Input: byte 0 bit 0 picks the family (0: 9, to the manager; 1: 47, to a record), bits 1-3
// the sender (player index 0-7: players 1 and 2 have living avatars standing at the first
// record, player 3 a dead one); byte 1 the record (0: a weapon at hand, 1: a weapon far off,
// 2: a health pack that stays, 3: an objective item at a fixed place); the rest is the body.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/name_hash.h"
#include "logic/mp_game_mode.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/game/net_spawns.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "player/avatar.h"

namespace {

void SpawnFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "spawn_messages: %s\n", what);
    std::abort();
  }
}

class SpawnFuzzAvatar;
class SpawnFuzzPlayer final : public CAvatar {
 public:
  explicit SpawnFuzzPlayer(SpawnFuzzAvatar& owner) : owner_(owner) {}
  NetAvatar* GetNetAvatar() override;
  int32_t GetTeam() const override { return 1; }

 private:
  SpawnFuzzAvatar& owner_;
};

class SpawnFuzzAvatar final : public NetAvatar, public NetAvatarPlayer {
 public:
  explicit SpawnFuzzAvatar(const NetAvatarCreateRecord& r) : NetAvatar(r), player(*this) {}
  float GetHealth() const override { return health; }
  float GetMaxHealth() const override { return 100.0f; }
  int32_t GetTeam() const override { return 1; }
  const char* GetName() const override { return "fuzz"; }
  NetAvatarPlayer* AsPlayer() override { return this; }
  PlayerInterface* GetPlayerInterface() override { return &player; }
  bool AddHealth(float amount) override {
    health += amount;
    return true;
  }
  uint32_t GetClass() override { return 0; }
  void SetClass(uint32_t) override {}
  void SetTeam(int32_t, bool) override {}
  void SetUniform(uint32_t) override {}
  float health = 100.0f;
  SpawnFuzzPlayer player;
};
NetAvatar* SpawnFuzzPlayer::GetNetAvatar() { return &owner_; }

// The avatars live as long as the process: none is ever given back, and none is destroyed
// after the session's lists at exit.
NetAvatar* SpawnFuzzTake(const NetAvatarCreateRecord& r) { return new SpawnFuzzAvatar(r); }
void SpawnFuzzRelease(NetAvatar*) {}

class SpawnFuzzObjective final : public MPCarriedObjective {
 public:
  bool CanPickUp(int32_t, CGameObject* player) override { return player != nullptr; }
  void OnCarrierDropped(CGameObject*) override {}
  void OnPickUp(int32_t, CGameObject*, CGameObject*, bool) override { ++taken; }
  int taken = 0;
};

const NetLevelBounds kSpawnFuzzBounds = {RQ::Vector3(-512.0f, -512.0f, -64.0f),
                                         RQ::Vector3(512.0f, 512.0f, 64.0f)};
constexpr int kSpawnFuzzRecords = 4;
const RQ::Vector3 kSpawnFuzzPlaces[kSpawnFuzzRecords] = {
    RQ::Vector3(10.0f, 21.0f, 0.3f), RQ::Vector3(100.0f, 21.0f, 0.3f),
    RQ::Vector3(10.0f, 19.0f, 0.3f), RQ::Vector3(11.0f, 20.0f, 0.0f)};
const uint32_t kSpawnFuzzKinds[kSpawnFuzzRecords] = {4, 4, 1, 6};
const uint32_t kSpawnFuzzTypes[kSpawnFuzzRecords] = {10, 10, 0x2000, 0x071D3027u};

void SpawnFuzzReleaseSlot(SpawnedSlot& slot) {
  NetSpawnRecord* record = slot.netRecord;
  slot.netRecord = nullptr;
  NetSpawnRecord_BroadcastOnce(record);
  NetSpawnRecord_Remove(record);
}

struct SpawnFuzzWorld {
  std::vector<SentMessage> sent;
  SpawnedSlot slots[kSpawnFuzzRecords];
  SpawnFuzzObjective objective;
  std::map<const SpawnedSlot*, RQ::Vector3> places;
  int usedUp = 0;

  SpawnFuzzWorld() {
    RegisterNetMessageIds();
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetDriver();
    GetSessionInfo()->SetServer();
    CreateNetManagers();
    NetSender::SetObserver([this](const SentMessage& m) { sent.push_back(m); });
    SetBaseCompartmentHook([]() -> const NetLevelBounds* { return &kSpawnFuzzBounds; });
    InstallServerAvatarFactory({&SpawnFuzzTake, &SpawnFuzzRelease});
    static const NetSpawnPool pool = [] {
      NetSpawnPool p;
      p.position = [](const SpawnedSlot& slot, RQ::Vector3* out) {
        *out = World().places[&slot];
        return true;
      };
      p.usedUp = [](SpawnedSlot& slot) {
        ++World().usedUp;
        SpawnFuzzReleaseSlot(slot);
      };
      return p;
    }();
    InstallNetSpawnPool(&pool);
    SetActiveCarriedObjective(&objective);
    for (uint8_t owner : {1, 2, 3}) {
      AvatarAnnouncement a;
      a.create = true;
      a.avatarId = (uint32_t{owner} << 24) | 19;
      a.infoId = (uint32_t{owner} << 24) | 16;
      a.lifeId = (uint32_t{owner} << 24) | 17;
      a.damageId = (uint32_t{owner} << 24) | 18;
      a.team = 3;
      a.alive = owner != 3;
      std::snprintf(a.name, sizeof a.name, "p%u", owner);
      SpawnFuzzCheck(GetAvatarManager()->OnCreate(owner, a), "an avatar was refused");
      GetAvatarManager()->FindByPlayerIndex(owner)->avatar->SetFromMatrix(Place(10, 20, 0));
    }
    for (int i = 0; i < kSpawnFuzzRecords; ++i) {
      slots[i].description.category = kSpawnFuzzKinds[i];
      slots[i].description.words[0] = 25;
      if (kSpawnFuzzKinds[i] == 1) slots[i].flags |= SpawnedSlot::kKeepBit;
      places[&slots[i]] = kSpawnFuzzPlaces[i];
    }
  }
  static SpawnFuzzWorld& World();
  static RQ::Matrix4 Place(float x, float y, float z) {
    RQ::Matrix4 m;
    m.Identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
  }
  // Every input starts from the four records announced afresh.
  void Renew() {
    for (SpawnedSlot& slot : slots) {
      if (slot.netRecord != nullptr) SpawnFuzzReleaseSlot(slot);
    }
    GetNetSpawnManager()->Reset();
    for (int i = 0; i < kSpawnFuzzRecords; ++i) {
      SpawnAnnouncement spawn;
      spawn.placement = Place(kSpawnFuzzPlaces[i].x, kSpawnFuzzPlaces[i].y, kSpawnFuzzPlaces[i].z);
      spawn.model = static_cast<int32_t>(kSpawnFuzzTypes[i]);
      spawn.kind = kSpawnFuzzKinds[i];
      SpawnFuzzCheck(GetNetSpawnManager()->AnnounceSpawn(&slots[i], spawn), "no record");
    }
    sent.clear();
    usedUp = 0;
  }
};

SpawnFuzzWorld& SpawnFuzzWorld::World() {
  // Never destroyed, as the session it stands in is not.
  static SpawnFuzzWorld* world = new SpawnFuzzWorld();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SpawnFuzzWorld& world = SpawnFuzzWorld::World();
  if (size < 2 || size - 2 > static_cast<size_t>(BitStream::kMaxBytes)) return 0;
  world.Renew();
  const bool toRecord = (data[0] & 1) != 0;
  const uint8_t sender = static_cast<uint8_t>((data[0] >> 1) & 7);
  const int index = data[1] % kSpawnFuzzRecords;
  NetSpawnRecord* record = world.slots[index].netRecord;
  const uint32_t recordId = record->NetId();
  NetObject* target = toRecord ? static_cast<NetObject*>(record) : GetNetSpawnManager();
  const int32_t entries = GetNetSpawnManager()->entryCount;

  // Loaded as a packet: reads end where the message ends.
  uint8_t packet[4 + BitStream::kMaxBytes];
  const uint32_t crc = RQ::Crc32Buffer(data + 2, static_cast<std::ptrdiff_t>(size - 2), 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (size > 2) std::memcpy(packet + 4, data + 2, size - 2);
  BitStream stream;
  SpawnFuzzCheck(stream.LoadPacket(packet, static_cast<int>(size + 2)), "load");
  const int taken = world.objective.taken;
  target->GetHandler()(sender, &stream, target, false);
  SpawnFuzzCheck(stream.GetPosition() <= static_cast<int>(8 * (size - 2)), "read past the message");
  SpawnFuzzCheck(GetNetSpawnManager()->entryCount == entries, "a console changed the entries");

  const bool granted = !world.sent.empty();
  for (const SentMessage& m : world.sent) {
    SpawnFuzzCheck(m.mask != 0, "a message to nobody");
    SpawnFuzzCheck(m.target == recordId, "an answer about another record");
  }
  if (!granted) {
    SpawnFuzzCheck(world.usedUp == 0 && world.objective.taken == taken, "taken without answer");
    SpawnFuzzCheck(world.slots[index].netRecord == record &&
                       record->Claimer() == NetSpawnRecord::kUnclaimed && !record->Removed(),
                   "a refused request changed its record");
    return 0;
  }
  SpawnFuzzCheck(toRecord, "the spawn manager answered a console");
  SpawnFuzzCheck(sender == 1 || sender == 2, "granted to a dead or absent player");
  SpawnFuzzCheck(index != 1, "granted beyond reach");
  SpawnFuzzCheck(world.sent[0].mask == PeerMaskOf(sender) && (world.sent[0].bytes[0] & 3) == 2,
                 "the grant went elsewhere");
  const bool stays = index == 2;
  SpawnFuzzCheck(world.sent.size() == (stays ? 1u : 2u), "answered more than once");
  if (!stays) {
    SpawnFuzzCheck(world.sent[1].mask == ~PeerMaskOf(sender) && (world.sent[1].bytes[0] & 3) == 0,
                   "the removal went to the claimer");
    SpawnFuzzCheck(world.usedUp == 1 && world.slots[index].netRecord == nullptr,
                   "a granted pick-up stayed");
  }
  return 0;
}
