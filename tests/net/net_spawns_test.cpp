// Networked spawns and pick-ups: the placement and spawn message against the Python client's
// table (tests/tools/spawn_cases.py), the fixed places' kept ids, the records' ids, and the
// grant of a console's pick-up request by kind, claimer, reach, team and the rules of the
// carried objective and the bomb, on a fake of the spawned-object pool.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logic/mp_bomb.h"
#include "logic/mp_game_mode.h"
#include "net/game/avatar_manager.h"
#include "net/game/level_net.h"
#include "net/game/net_managers.h"
#include "net/game/net_spawns.h"
#include "net/objects/net_object.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"
#include "platform/print.h"
#include "player/avatar.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarWorld;

uint32_t SpawnWord(float v) {
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

float SpawnFloat(uint32_t bits) {
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::vector<uint8_t> SpawnHexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string SpawnHex(const uint8_t* data, int bytes) {
  std::string out;
  char byte[3];
  for (int i = 0; i < bytes; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    out += byte;
  }
  return out;
}

NetLevelBounds gSpawnBounds;
const NetLevelBounds* SpawnBounds() { return &gSpawnBounds; }

// --- the placement -----------------------------------------------------------------------------

// The Python client's table: each message encodes to its bytes and decodes to its placement.
TEST(SpawnPlacement, CaseTable) {
  std::ifstream in(std::string(AGFX_SOURCE_DIR) + "/tests/net/data/spawn_placement_cases.txt");
  ASSERT_TRUE(in) << "the table of tests/tools/spawn_cases.py";
  int cases = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, word;
    fields >> name >> word;
    SCOPED_TRACE(name);
    NetLevelBounds bounds;
    const NetLevelBounds* b = nullptr;
    if (word != "none") {
      float v[6] = {std::stof(word)};
      for (int i = 1; i < 6; ++i) fields >> v[i];
      bounds = {RQ::Vector3(v[0], v[1], v[2]), RQ::Vector3(v[3], v[4], v[5])};
      b = &bounds;
    }
    NetSpawnMessage m;
    m.recordId = MakeNetId(0, 47);
    for (float& f : m.placement.m) {
      fields >> word;
      f = SpawnFloat(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    }
    int stays = 0, thrown = 0;
    fields >> word >> stays >> thrown >> m.amount >> m.kind;
    m.type = static_cast<uint32_t>(std::stoul(word, nullptr, 16));
    m.stays = stays != 0;
    m.thrown = thrown != 0;
    fields >> word;
    if (word != "-") {
      m.hasVelocity = true;
      uint32_t w[3] = {static_cast<uint32_t>(std::stoul(word, nullptr, 16))};
      fields >> std::hex >> w[1] >> w[2] >> std::dec;
      m.velocity = RQ::Vector3(SpawnFloat(w[0]), SpawnFloat(w[1]), SpawnFloat(w[2]));
    }
    std::string bar, hex;
    int bits = 0;
    fields >> bar >> hex >> bits >> bar;
    uint32_t decodedWords[16];
    for (uint32_t& w : decodedWords) fields >> std::hex >> w >> std::dec;
    ASSERT_FALSE(fields.fail()) << line;

    BitStream out;
    WriteSpawnMessage(out, m, b);
    EXPECT_EQ(out.GetPosition(), bits);
    EXPECT_EQ(SpawnHex(out.GetData(), out.GetByteLength()), hex);

    const std::vector<uint8_t> bytes = SpawnHexBytes(hex);
    BitStream s = net_avatar_test::Message({bytes, bits});
    NetSpawnMessage read;
    ASSERT_TRUE(ReadSpawnMessage(s, read, b));
    EXPECT_EQ(s.GetPosition(), bits);
    EXPECT_EQ(read.recordId, m.recordId);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(SpawnWord(read.placement.m[i]), decodedWords[i]) << i;
    EXPECT_EQ(read.type, m.type);
    EXPECT_EQ(read.stays, m.stays);
    EXPECT_EQ(read.thrown, m.thrown);
    EXPECT_EQ(read.amount, m.amount);
    EXPECT_EQ(read.kind, m.kind);
    if (read.hasVelocity) {
      EXPECT_EQ(SpawnWord(read.velocity.x), SpawnWord(m.velocity.x));
      EXPECT_EQ(SpawnWord(read.velocity.z), SpawnWord(m.velocity.z));
    }
    ++cases;
  }
  EXPECT_GE(cases, 13);
}

// The three forms cost 2, 2 + 8 and 1 + 288 bits before the position's 34, whatever the table.
TEST(SpawnPlacement, EachFormCostsItsBits) {
  const NetLevelBounds bounds = {RQ::Vector3(-10.0f, -10.0f, -10.0f),
                                 RQ::Vector3(10.0f, 10.0f, 10.0f)};
  RQ::Matrix4 unrotated = net_avatar_test::MatrixAt(1.0f, 2.0f, 3.0f);
  RQ::Matrix4 turned = unrotated;
  turned.m[0] = 0.0f;
  turned.m[1] = 1.0f;
  turned.m[4] = -1.0f;
  turned.m[5] = 0.0f;
  RQ::Matrix4 leaning = unrotated;
  leaning.m[9] = 0.6f;
  leaning.m[10] = 0.8f;
  const struct {
    const char* what;
    const RQ::Matrix4& placement;
    int bits;
  } cases[] = {{"upright, unrotated", unrotated, 2}, {"upright, turned", turned, 10},
               {"leaning", leaning, 289}};
  for (const auto& c : cases) {
    BitStream s;
    WriteSpawnTransform(s, c.placement, &bounds);
    EXPECT_EQ(s.GetPosition(), c.bits + 34) << c.what;
  }
  EXPECT_FLOAT_EQ(SpawnHeading(turned), 1.5707964f);
}

// --- the session -------------------------------------------------------------------------------

// A networked player as the pick-up rules ask it: its avatar, and its player interface.
class SpawnPuppet;
class SpawnPlayer final : public CAvatar {
 public:
  explicit SpawnPlayer(SpawnPuppet& owner) : owner_(owner) {}
  NetAvatar* GetNetAvatar() override;
  int32_t GetTeam() const override;
  bool HasBomb() const override;

 private:
  SpawnPuppet& owner_;
};

class SpawnPuppet final : public AvatarPuppet {
 public:
  explicit SpawnPuppet(const NetAvatarCreateRecord& r) : AvatarPuppet(r), player(*this) {}
  PlayerInterface* GetPlayerInterface() override { return &player; }
  SpawnPlayer player;
  bool bomb = false;
};

NetAvatar* SpawnPlayer::GetNetAvatar() { return &owner_; }
int32_t SpawnPlayer::GetTeam() const { return owner_.team; }
bool SpawnPlayer::HasBomb() const { return owner_.bomb; }

std::vector<std::unique_ptr<SpawnPuppet>> gSpawnAvatars;
NetAvatar* SpawnTake(const NetAvatarCreateRecord& r) {
  gSpawnAvatars.push_back(std::make_unique<SpawnPuppet>(r));
  return gSpawnAvatars.back().get();
}
void SpawnRelease(NetAvatar* avatar) {
  for (auto it = gSpawnAvatars.begin(); it != gSpawnAvatars.end(); ++it) {
    if (it->get() == avatar) {
      gSpawnAvatars.erase(it);
      return;
    }
  }
}

// The level's pool as the records see it: each slot where the test put it; a used-up pick-up
// is released as the pool releases it (its record told once, then removed).
struct SpawnPoolFake {
  std::map<const SpawnedSlot*, RQ::Vector3> at;
  std::vector<const SpawnedSlot*> usedUp;
};
SpawnPoolFake* gSpawnPool = nullptr;

void ReleaseAsThePoolDoes(SpawnedSlot& slot) {
  NetSpawnRecord* record = slot.netRecord;
  slot.netRecord = nullptr;
  NetSpawnRecord_BroadcastOnce(record);
  NetSpawnRecord_Remove(record);
}

const NetSpawnPool kSpawnFakePool = [] {
  NetSpawnPool pool;
  pool.position = [](const SpawnedSlot& slot, RQ::Vector3* out) {
    auto it = gSpawnPool->at.find(&slot);
    if (it == gSpawnPool->at.end()) return false;
    *out = it->second;
    return true;
  };
  pool.usedUp = [](SpawnedSlot& slot) {
    gSpawnPool->usedUp.push_back(&slot);
    ReleaseAsThePoolDoes(slot);
  };
  return pool;
}();

// The carried objective of a flag mode: nobody takes his own side's flag (team 1 the Allied
// one, kind 8), and every pick-up is noted.
class SpawnObjective final : public MPCarriedObjective {
 public:
  bool CanPickUp(int32_t kind, CGameObject* player) override {
    const PlayerInterface* p = player != nullptr ? player->AsPlayerInterface() : nullptr;
    if (p == nullptr) return false;
    return !((kind == kNetSpawnKindAlliedFlag && p->GetTeam() == 1) ||
             (kind == kNetSpawnKindAxisFlag && p->GetTeam() == 2));
  }
  void OnCarrierDropped(CGameObject*) override {}
  void OnPickUp(int32_t kind, CGameObject* player, CGameObject*, bool fromDrop) override {
    taken.push_back({kind, player, fromDrop});
  }
  struct Taken {
    int32_t kind;
    CGameObject* player;
    bool fromDrop;
  };
  std::vector<Taken> taken;
};

// A target of no node: only its team and its pick-up are asked.
class SpawnBomb final : public MPBomb {
 public:
  SpawnBomb() : MPBomb(nullptr, new MPBombData()) { Data().team = 2; }
  void OnPickedUpByPlayer(CGameObject* player) override { takers.push_back(player); }
  std::vector<CGameObject*> takers;
};

AvatarAnnouncement SpawnAnnouncementOf(uint32_t owner) {
  AvatarAnnouncement a;
  a.create = true;
  a.avatarId = (owner << 24) | 19;
  a.infoId = (owner << 24) | 16;
  a.lifeId = (owner << 24) | 17;
  a.damageId = (owner << 24) | 18;
  a.team = 3;
  a.alive = true;
  std::snprintf(a.name, sizeof a.name, "p%u", owner);
  return a;
}

// A record message the server queued: its target, its peers and its code.
struct SpawnSent {
  uint32_t target;
  PeerMask mask;
  uint32_t code;
  bool operator==(const SpawnSent& o) const {
    return target == o.target && mask == o.mask && code == o.code;
  }
};
inline std::ostream& operator<<(std::ostream& out, const SpawnSent& s) {
  return out << std::hex << "{0x" << s.target << ", 0x" << s.mask << ", " << s.code << "}"
             << std::dec;
}

// Players 1 and 2 have avatars (2's dead), 3 is connected without one; the level's bounds are
// installed and every message the server queues is recorded.
class SpawnSession : public testing::Test {
 protected:
  static constexpr uint32_t kRifle = 10;
  static constexpr uint32_t kFixedType = 0x071D3027u;

  void SetUp() override {
    gSpawnBounds = {RQ::Vector3(-100.0f, -50.0f, -10.0f), RQ::Vector3(300.0f, 150.0f, 40.0f)};
    SetBaseCompartmentHook(&SpawnBounds);
    gSpawnPool = &pool_;
    InstallNetSpawnPool(&kSpawnFakePool);
    InstallServerAvatarFactory({&SpawnTake, &SpawnRelease});
    // The server's records carry its own player index, 0; the chat's id, which the server
    // registers itself, ends their range.
    GetSessionInfo()->SetServer();
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetManagers();
    manager_ = GetNetSpawnManager();
    ASSERT_NE(manager_, nullptr);
    for (uint32_t owner : {1u, 2u}) {
      ASSERT_TRUE(GetAvatarManager()->OnCreate(static_cast<uint8_t>(owner),
                                               SpawnAnnouncementOf(owner)));
      Player(owner).SetFromMatrix(net_avatar_test::MatrixAt(10.0f, 20.0f, 0.0f));
    }
    Player(2).SetAliveFlag(false);
    world_.sent.clear();
  }
  void TearDown() override {
    // The records go before their slots, as the pool's release takes them.
    for (auto& slot : slots_) {
      if (slot->netRecord != nullptr) ReleaseAsThePoolDoes(*slot);
    }
    SetActiveCarriedObjective(nullptr);
    SetActiveBombCarrierTarget(nullptr);
    DestroyNetManagers();
    EXPECT_TRUE(gSpawnAvatars.empty());
    InstallServerAvatarFactory({});
    InstallNetSpawnPool(nullptr);
    gSpawnPool = nullptr;
    slots_.clear();
  }

  SpawnPuppet& Player(uint32_t owner) {
    ServerAvatar* entry = GetAvatarManager()->FindByPlayerIndex(static_cast<int32_t>(owner));
    return *static_cast<SpawnPuppet*>(entry->avatar);
  }

  // A spawn of the pool at the point, announced; null when it could not be.
  SpawnedSlot* Spawn(uint32_t type, const RQ::Vector3& at, uint32_t kind, uint32_t amount = 0,
                     bool stays = false) {
    slots_.push_back(std::make_unique<SpawnedSlot>());
    SpawnedSlot* slot = slots_.back().get();
    slot->description.category = kind;
    slot->description.words[0] = amount;
    if (stays) slot->flags |= SpawnedSlot::kKeepBit;
    pool_.at[slot] = at;
    SpawnAnnouncement spawn;
    spawn.placement = net_avatar_test::MatrixAt(at.x, at.y, at.z);
    spawn.model = static_cast<int32_t>(type);
    spawn.stays = stays;
    spawn.amount = amount;
    spawn.kind = kind;
    return manager_->AnnounceSpawn(slot, spawn) ? slot : nullptr;
  }
  static uint32_t IdOf(const SpawnedSlot* slot) {
    return slot != nullptr && slot->netRecord != nullptr ? slot->netRecord->NetId() : kNoNetId;
  }
  // A console's request (code 1, or another) to the record of that id, as the dispatcher hands
  // it over: to the live record, or to none.
  void Request(uint8_t sender, uint32_t recordId, uint32_t code = NetSpawnRecord::kPickupRequest) {
    BitStream s;
    s.WriteBits(code, NetSpawnRecord::kCodeBits);
    s.SetPosition(0);
    NetObject* target = LookupNetObject(recordId);
    NetSpawnRecord::OnMessage(sender, &s, target, false);
    EXPECT_EQ(s.GetPosition(), NetSpawnRecord::kCodeBits);
  }
  using Sent = SpawnSent;
  // The record messages queued since the last call.
  std::vector<Sent> TakeRecordMessages() {
    std::vector<Sent> out;
    for (const SentMessage& m : world_.sent) {
      // The records' range of serials: from their class id to one below the chat's.
      if (m.messageId < NetSpawnRecord::kClassId || m.messageId > 146) continue;
      EXPECT_EQ(m.bits, NetSpawnRecord::kCodeBits);
      out.push_back({m.target, m.mask, m.bytes.empty() ? 99u : m.bytes[0] & 3u});
    }
    world_.sent.clear();
    return out;
  }
  std::string CapturedWarnings(const std::function<void()>& action) {
    PRINT_setchannel(kPrintChannelGeneral, true);
    testing::internal::CaptureStdout();
    action();
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    PRINT_setchannel(kPrintChannelGeneral, false);
    return printed;
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  AvatarWorld world_;
  SpawnPoolFake pool_;
  NetSpawnManager* manager_ = nullptr;
  std::vector<std::unique_ptr<SpawnedSlot>> slots_;
};


// The spawn message goes to every peer on the manager, and what it carries reads back.
TEST_F(SpawnSession, ASpawnGoesToEveryPeerWithItsRecordsId) {
  SpawnedSlot* slot = Spawn(kRifle, RQ::Vector3(10.0f, 22.0f, 0.3f), 4, 60);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(world_.sent.size(), 1u);
  const SentMessage& m = world_.sent[0];
  EXPECT_EQ(m.target, MakeNetId(255, 9));
  EXPECT_EQ(m.mask, kEveryPeer);
  BitStream s = net_avatar_test::Message({m.bytes, m.bits});
  NetSpawnMessage read;
  ASSERT_TRUE(ReadSpawnMessage(s, read, &gSpawnBounds));
  EXPECT_EQ(read.recordId, IdOf(slot));
  EXPECT_EQ(NetIdOwner(read.recordId), 0u) << "the server's own index";
  EXPECT_GE(NetIdSerial(read.recordId), 47u);
  EXPECT_LE(NetIdSerial(read.recordId), 146u);
  EXPECT_EQ(read.type, kRifle);
  EXPECT_EQ(read.amount, 60u);
  EXPECT_EQ(read.kind, 4u);
  EXPECT_FALSE(read.hasVelocity);
  EXPECT_EQ(LookupNetObject(read.recordId), slot->netRecord);
  EXPECT_EQ(manager_->entryCount, 0) << "not a fixed place's type";
}

// A fixed place keeps its id from one appearance to the next; a place within one quantisation
// step of it is the same place, one step off is another.
TEST_F(SpawnSession, FixedPlacesKeepTheirIdsByTheirDecodedPosition) {
  const RQ::Vector3 centre = DecodedSpawnPosition(RQ::Vector3(12.0f, 30.0f, 2.0f), &gSpawnBounds);
  const float step = 400.0f / 8191.0f;
  SpawnedSlot* first = Spawn(kFixedType, centre, 6);
  const uint32_t kept = IdOf(first);
  ASSERT_NE(kept, kNoNetId);
  ASSERT_EQ(manager_->entryCount, 1);
  EXPECT_EQ(manager_->EntryAt(0).recordId, kept);
  EXPECT_EQ(manager_->EntryAt(0).linked, 1);

  ReleaseAsThePoolDoes(*first);
  EXPECT_EQ(manager_->EntryAt(0).record, nullptr);
  EXPECT_EQ(manager_->EntryAt(0).linked, 0);
  EXPECT_EQ(manager_->EntryAt(0).x, centre.x) << "the place stays";

  const struct {
    const char* what;
    RQ::Vector3 at;
    uint32_t type;
    bool same;
  } cases[] = {
      {"the same place", centre, kFixedType, true},
      {"within a step", RQ::Vector3(centre.x + 0.3f * step, centre.y, centre.z), 0x587B5315u,
       true},
      {"a step off", RQ::Vector3(centre.x + step, centre.y, centre.z), kFixedType, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnedSlot* again = Spawn(c.type, c.at, 6);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(IdOf(again) == kept, c.same);
    EXPECT_EQ(manager_->entryCount, c.same ? 1 : 2);
    ReleaseAsThePoolDoes(*again);
  }
  // Two at one place at once cannot share an id: the second takes a fresh one.
  SpawnedSlot* a = Spawn(kFixedType, centre, 6);
  SpawnedSlot* b = Spawn(kFixedType, centre, 6);
  EXPECT_EQ(IdOf(a), kept);
  EXPECT_NE(IdOf(b), kept);
  EXPECT_EQ(LookupNetObject(IdOf(b)), b->netRecord) << "replicated";
  EXPECT_EQ(manager_->EntryAt(0).record, a->netRecord);

  // The level's end forgets the places.
  NetSpawnManager_LevelEnd();
  EXPECT_EQ(manager_->entryCount, 0);
  EXPECT_EQ(a->netRecord, nullptr) << "the linked record went, its slot let go";
  EXPECT_EQ(LookupNetObject(kept), nullptr);
}

// The 31st place gets a fresh id and no entry, with one warning a level; the kept ids are never
// handed to another spawn until Reset.
TEST_F(SpawnSession, The31stPlaceHasNoEntryAndKeptIdsAreNeverReissued) {
  std::set<uint32_t> kept;
  for (int i = 0; i < NetSpawnManager::kEntries; ++i) {
    SpawnedSlot* slot = Spawn(kFixedType, RQ::Vector3(static_cast<float>(i), 0.0f, 0.0f), 6);
    ASSERT_NE(slot, nullptr) << i;
    kept.insert(IdOf(slot));
    ReleaseAsThePoolDoes(*slot);
  }
  // (Asserted after the capture: a failure's lines would be captured with the warnings.)
  std::vector<uint32_t> beyond;
  const std::string warned = CapturedWarnings([&] {
    for (int i = 0; i < 2; ++i) {
      beyond.push_back(IdOf(Spawn(kFixedType, RQ::Vector3(50.0f + i, 0.0f, 0.0f), 6)));
    }
  });
  for (uint32_t id : beyond) {
    EXPECT_NE(id, kNoNetId);
    EXPECT_EQ(kept.count(id), 0u);
  }
  EXPECT_EQ(manager_->entryCount, NetSpawnManager::kEntries);
  EXPECT_EQ(Count(warned, "WARNING: more than 30 fixed places"), 1) << warned;

  // 100 ids, 30 kept: 68 more live records, then none is left.
  for (int i = 0; i < 68; ++i) {
    SpawnedSlot* slot = Spawn(kRifle, RQ::Vector3(0.0f, 1.0f, 0.0f), 4);
    ASSERT_NE(slot, nullptr) << i;
    EXPECT_EQ(kept.count(IdOf(slot)), 0u) << i;
  }
  std::vector<SpawnedSlot*> refused;
  const std::string full = CapturedWarnings([&] {
    refused.push_back(Spawn(kRifle, RQ::Vector3(0.0f, 1.0f, 0.0f), 4));
    refused.push_back(Spawn(kRifle, RQ::Vector3(0.0f, 1.0f, 0.0f), 4));
  });
  EXPECT_EQ(refused, (std::vector<SpawnedSlot*>{nullptr, nullptr}));
  EXPECT_EQ(Count(full, "WARNING: no spawn record can be had"), 1) << full;
  EXPECT_EQ(slots_.back()->netRecord, nullptr);

  // After the level's end the kept ids are free and each warning comes again.
  NetSpawnManager_LevelEnd();
  int taken = 0;
  const std::string next = CapturedWarnings([&] {
    while (taken <= 100 && Spawn(kRifle, RQ::Vector3(0.0f, 1.0f, 0.0f), 4) != nullptr) ++taken;
  });
  EXPECT_EQ(taken, 30) << "the 30 ids no record holds";
  EXPECT_EQ(Count(next, "WARNING: no spawn record can be had"), 1) << next;
}

// Who is granted what: the claimer must live and stand within reach, and the rules of the
// kind must hold. A grant goes to the claimer alone, the removal to everybody else, and the
// pick-up is used up once; a refused request gets no answer and the pick-up stays claimable.
TEST_F(SpawnSession, AGrantByKindClaimerReachAndRules) {
  enum Rules { kNoMode, kObjective, kBombTeam2, kBombTeam1 };
  const struct {
    const char* what;
    uint32_t kind;
    uint8_t claimer;
    float distance;
    int32_t team;
    bool carriesBomb;
    bool stays;
    Rules rules;
    bool granted;
  } cases[] = {
      {"a weapon, to a living player at hand", 4, 1, 2.0f, 3, false, false, kNoMode, true},
      {"at the edge of reach", 4, 1, 3.0f, 3, false, false, kNoMode, true},
      {"beyond reach", 4, 1, 3.2f, 3, false, false, kNoMode, false},
      {"to a dead player", 4, 2, 0.5f, 3, false, false, kNoMode, false},
      {"to a player without avatar", 4, 3, 0.5f, 3, false, false, kNoMode, false},
      {"a staying pick-up", 4, 1, 1.0f, 3, false, true, kNoMode, true},
      {"health, to a dead player", 1, 2, 0.5f, 3, false, false, kNoMode, false},
      {"an objective item, no mode", 6, 1, 1.0f, 1, false, false, kNoMode, false},
      {"an objective item", 6, 1, 1.0f, 1, false, false, kObjective, true},
      {"the Allied flag to the Allies", 8, 1, 1.0f, 1, false, false, kObjective, false},
      {"the Allied flag to the Axis", 8, 1, 1.0f, 2, false, false, kObjective, true},
      {"the Axis flag to the Axis", 9, 1, 1.0f, 2, false, false, kObjective, false},
      {"the bomb, no target", 7, 1, 1.0f, 2, false, false, kNoMode, false},
      {"the bomb to its team", 7, 1, 1.0f, 2, false, false, kBombTeam2, true},
      {"the bomb to the other team", 7, 1, 1.0f, 2, false, false, kBombTeam1, false},
      {"the bomb to one who carries one", 7, 1, 1.0f, 2, true, false, kBombTeam2, false},
  };
  const RQ::Vector3 player(10.0f, 20.0f, 0.0f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnObjective objective;
    SpawnBomb bomb;
    bomb.Data().team = c.rules == kBombTeam1 ? 1 : 2;
    SetActiveCarriedObjective(c.rules == kObjective ? &objective : nullptr);
    SetActiveBombCarrierTarget(c.rules == kBombTeam2 || c.rules == kBombTeam1 ? &bomb : nullptr);
    Player(1).team = c.team;
    Player(1).bomb = c.carriesBomb;
    Player(1).healthChanges.clear();
    pool_.usedUp.clear();

    SpawnedSlot* slot = Spawn(kRifle, RQ::Vector3(player.x, player.y + c.distance, player.z),
                              c.kind, 60, c.stays);
    ASSERT_NE(slot, nullptr);
    const uint32_t id = IdOf(slot);
    world_.sent.clear();
    Request(c.claimer, id);
    const std::vector<Sent> sent = TakeRecordMessages();
    if (!c.granted) {
      EXPECT_TRUE(sent.empty()) << "no answer";
      EXPECT_EQ(slot->netRecord->Claimer(), NetSpawnRecord::kUnclaimed);
      EXPECT_TRUE(pool_.usedUp.empty());
      EXPECT_TRUE(objective.taken.empty());
      EXPECT_TRUE(bomb.takers.empty());
      EXPECT_TRUE(Player(c.claimer == 2 ? 2 : 1).healthChanges.empty());
      ReleaseAsThePoolDoes(*slot);
      TakeRecordMessages();
      continue;
    }
    const PeerMask claimer = PeerMaskOf(c.claimer);
    std::vector<Sent> expected = {{id, claimer, NetSpawnRecord::kGranted}};
    if (!c.stays) expected.push_back({id, ~claimer, NetSpawnRecord::kRemoved});
    EXPECT_EQ(sent, expected);
    if (c.stays) {
      EXPECT_TRUE(pool_.usedUp.empty()) << "neither removed nor destroyed";
      EXPECT_EQ(slot->netRecord->Claimer(), c.claimer);
      EXPECT_FALSE(slot->netRecord->Removed());
      // Granted once.
      Request(c.claimer, id);
      EXPECT_TRUE(TakeRecordMessages().empty());
      ReleaseAsThePoolDoes(*slot);
      EXPECT_EQ(TakeRecordMessages(), (std::vector<Sent>{{id, kEveryPeer, NetSpawnRecord::kRemoved}}))
          << "its release tells everybody";
      continue;
    }
    EXPECT_EQ(pool_.usedUp, (std::vector<const SpawnedSlot*>{slot}));
    EXPECT_EQ(slot->netRecord, nullptr);
    EXPECT_EQ(LookupNetObject(id), nullptr) << "the record went with its object";
    if (c.kind == 6 || c.kind == 8 || c.kind == 9) {
      ASSERT_EQ(objective.taken.size(), 1u);
      EXPECT_EQ(objective.taken[0].kind, static_cast<int32_t>(c.kind));
      EXPECT_EQ(objective.taken[0].player, &Player(1).player);
      EXPECT_FALSE(objective.taken[0].fromDrop);
    }
    if (c.kind == 7) {
      EXPECT_EQ(bomb.takers, (std::vector<CGameObject*>{&Player(1).player}));
    }
    // A repeat finds no record and brings nothing.
    Request(c.claimer, id);
    EXPECT_TRUE(TakeRecordMessages().empty());
  }
}

// Two consoles ask for one pick-up: the first is granted, the second hears nothing. A health
// pack of 25 gives a player of 100 at most 25.
TEST_F(SpawnSession, TheFirstRequestWinsAndHealthAddsItsShare) {
  ASSERT_TRUE(GetAvatarManager()->OnCreate(4, SpawnAnnouncementOf(4)));
  Player(4).SetFromMatrix(net_avatar_test::MatrixAt(10.0f, 21.0f, 0.0f));
  Player(1).maxHealth = 100.0f;
  SpawnedSlot* slot = Spawn(kRifle, RQ::Vector3(10.0f, 20.5f, 0.0f), 1, 25, true);
  ASSERT_NE(slot, nullptr);
  const uint32_t id = IdOf(slot);
  world_.sent.clear();
  Request(1, id);
  Request(4, id);
  EXPECT_EQ(TakeRecordMessages(),
            (std::vector<Sent>{{id, PeerMaskOf(1), NetSpawnRecord::kGranted}}));
  EXPECT_EQ(Player(1).healthChanges, std::vector<float>{25.0f});
  EXPECT_TRUE(Player(4).healthChanges.empty());
}

// The request arrives as the message channel delivers it, and the grant ends the record the
// channel handed it to: the channel must not touch it after its handler.
TEST_F(SpawnSession, AGrantThroughTheMessageChannelLeavesTheEndedRecordAlone) {
  SpawnedSlot* slot = Spawn(kRifle, RQ::Vector3(10.0f, 21.0f, 0.0f), 4);
  ASSERT_NE(slot, nullptr);
  const uint32_t id = IdOf(slot);
  BitStream block;
  block.WriteBits(0u, kMessageSequenceBits);  // start
  block.WriteBits(0u, kMessageSequenceBits);  // first
  block.WriteBits(0u, kMessageSequenceBits);  // last
  block.WriteBits(1u, kMessageCountBits);
  block.WriteBits(0u, kMessageSequenceBits);
  block.WriteNetId(id);
  block.WriteBits(uint32_t{NetSpawnRecord::kPickupRequest}, NetSpawnRecord::kCodeBits);
  block.SetPosition(0);
  world_.sent.clear();
  GetNetSender()->SetExpected(1, 0);
  GetNetSender()->ReceiveBlock(1, block);
  EXPECT_FALSE(block.HasReadError());
  EXPECT_EQ(TakeRecordMessages(),
            (std::vector<Sent>{{id, PeerMaskOf(1), NetSpawnRecord::kGranted},
                               {id, ~PeerMaskOf(1), NetSpawnRecord::kRemoved}}));
  EXPECT_EQ(LookupNetObject(id), nullptr);
}

// What only the server sends changes nothing when a console sends it: a spawn message is read
// whole, a removal or grant is ignored.
TEST_F(SpawnSession, WhatOnlyTheServerSendsChangesNothingFromAConsole) {
  SpawnedSlot* fixed = Spawn(kFixedType, RQ::Vector3(1.0f, 2.0f, 3.0f), 6);
  SpawnedSlot* weapon = Spawn(kRifle, RQ::Vector3(10.0f, 20.0f, 0.0f), 4);
  ASSERT_NE(fixed, nullptr);
  ASSERT_NE(weapon, nullptr);
  world_.sent.clear();
  NetSpawnMessage claim;
  claim.recordId = IdOf(weapon);
  claim.placement = net_avatar_test::MatrixAt(1.0f, 2.0f, 3.0f);
  claim.type = kFixedType;
  claim.hasVelocity = true;
  claim.velocity = RQ::Vector3(1.0f, 0.0f, 0.0f);
  BitStream message;
  WriteSpawnMessage(message, claim, &gSpawnBounds);
  const int bits = message.GetPosition();
  message.SetPosition(0);
  manager_->GetHandler()(1, &message, manager_, false);
  EXPECT_EQ(message.GetPosition(), bits) << "read to its end";
  EXPECT_FALSE(message.HasReadError());
  EXPECT_EQ(manager_->entryCount, 1);
  for (uint32_t code : {uint32_t{NetSpawnRecord::kRemoved}, uint32_t{NetSpawnRecord::kGranted}}) {
    Request(1, IdOf(weapon), code);
  }
  EXPECT_TRUE(world_.sent.empty());
  EXPECT_FALSE(weapon->netRecord->Removed());
  EXPECT_EQ(weapon->netRecord->Claimer(), NetSpawnRecord::kUnclaimed);
  EXPECT_EQ(LookupNetObject(IdOf(weapon)), weapon->netRecord);
}

}  // namespace
