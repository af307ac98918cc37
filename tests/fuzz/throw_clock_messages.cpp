// Fuzz target for what a console may send about thrown projectiles and the session clock: the
// launch (10), the round end (12), the clock (13) and a thrown bullet's messages (148). Nothing
// crashes or reads outside the message; a message to no object sends nothing; a launch is
// passed on only to the other consoles, under an id the sender owns, and reads back whole; a
// bullet's detonation and redirect go on only from its owner and never back to him (the
// server's own bullet, redirected on a report, tells every peer); a state report goes only
// toward another player's bullet's owner.
//
// Input: byte 0 bits 0-1 pick the family (0: 10, 1: 148, 2: 12, 3: 13), bits 2-3 the sender
// (player index 0-3; players 1 and 2 have living avatars, player 3 a dead one); byte 1 picks
// the bullet (0: one of player 1's, 1: one of the server's, 2: none) and bit 2 sends the message
// to no object; the rest is the message body.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/name_hash.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/game/net_thrown_bullet.h"
#include "net/game/net_weapon_fire.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "object/base/deferred_release.h"
#include "object/scene/scene_root.h"
#include "physics_kit/physics_kit.h"
#include "system/memory_manager.h"
#include "weapons/projectiles.h"
#include "weapons/weapon_services.h"

namespace {

void ThrowFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "throw_clock_messages: %s\n", what);
    std::abort();
  }
}

constexpr uint32_t kThrowFuzzType = 0x701;

class ThrowFuzzBody final : public CGameObject {
 public:
  uint8_t GetCollisionLayer() const override { return 2; }
};

class ThrowFuzzPuppet : public NetAvatar, public NetAvatarPlayer {
 public:
  explicit ThrowFuzzPuppet(const NetAvatarCreateRecord& r) : NetAvatar(r) {}
  float GetHealth() const override { return 100.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  int32_t GetTeam() const override { return 3; }
  const char* GetName() const override { return "fuzz"; }
  NetAvatarPlayer* AsPlayer() override { return this; }
  uint32_t GetClass() override { return 0; }
  void SetClass(uint32_t) override {}
  void SetTeam(int32_t, bool) override {}
  void SetUniform(uint32_t) override {}
  CGameObject* GetSceneObject() override { return &body; }
  ThrowFuzzBody body;
};

// The avatars live for the whole run.
std::vector<ThrowFuzzPuppet*>& ThrowFuzzPool() {
  static auto* pool = new std::vector<ThrowFuzzPuppet*>();
  return *pool;
}
NetAvatar* ThrowFuzzTake(const NetAvatarCreateRecord& r) {
  ThrowFuzzPool().push_back(new ThrowFuzzPuppet(r));
  return ThrowFuzzPool().back();
}
void ThrowFuzzRelease(NetAvatar*) {}

const NetLevelBounds kThrowFuzzBounds = {RQ::Vector3(-100.0f, -100.0f, 0.0f),
                                         RQ::Vector3(100.0f, 100.0f, 5.0f)};

class ThrowFuzzServices : public WeaponServices {
 public:
  bool IsMultiplayer() override { return true; }
  bool IsNetworked() override { return true; }
};

constexpr uint32_t kPlayersBullet = MakeNetId(1, 200);

struct ThrowFuzzWorld {
  std::vector<SentMessage> sent;
  ThrowFuzzServices services;
  uint32_t serverBullet = kNoNetId;

  ThrowFuzzWorld() {
    MemoryManager_Startup();
    DeferredRelease::Init();
    SceneRoot::ResetScene();
    PhysicsKit::CreatePhysicsWorld();
    SetWeaponServices(&services);
    InstallNetThrownBulletMaker(&MakeNetThrownBullet);
    ProjectileManager& projectiles = ProjectileManager::Instance();
    projectiles.CreatePools();
    projectiles.AllocThrownTypes(1);
    ThrownBulletType* type = projectiles.BeginThrownType(kThrowFuzzType);
    ThrowFuzzCheck(type != nullptr, "the thrown type");
    RegisterNetMessageIds();
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetDriver();
    GetSessionInfo()->SetServer();
    CreateNetManagers();
    NetSender::SetObserver([this](const SentMessage& m) { sent.push_back(m); });
    SetBaseCompartmentHook([]() -> const NetLevelBounds* { return &kThrowFuzzBounds; });
    InstallServerAvatarFactory({&ThrowFuzzTake, &ThrowFuzzRelease});
    for (uint32_t owner = 1; owner <= 3; ++owner) {
      AvatarAnnouncement a;
      a.create = true;
      a.avatarId = MakeNetId(owner, 19);
      a.infoId = MakeNetId(owner, 16);
      a.lifeId = MakeNetId(owner, 17);
      a.damageId = MakeNetId(owner, 18);
      a.team = 3;
      a.alive = owner != 3;
      GetAvatarManager()->OnCreate(static_cast<uint8_t>(owner), a);
    }
    ThrowFuzzCheck(GetAvatarManager()->Count() == 3, "the avatars");
    // At exit the bullets go before the session they are registered with, as a level's end
    // takes them before the network's.
    std::atexit([] { ProjectileManager::Instance().DestroyPools(); });
  }

  // Both bullets live again, the pool emptied of what earlier inputs launched.
  void Refresh() {
    if (NetThrownBullet::Find(kPlayersBullet) != nullptr &&
        NetThrownBullet::Find(serverBullet) != nullptr &&
        ProjectileManager::Instance().ThrownPool().Used() < 16) {
      return;
    }
    ProjectileManager& projectiles = ProjectileManager::Instance();
    projectiles.ResetPools();
    CGameObject* thrower = GetAvatarManager()->FindByPlayerIndex(1)->avatar->GetSceneObject();
    projectiles.Fire(kThrowFuzzType, 0, false, RQ::Vector3(1, 2, 1), RQ::Vector3(0, 1, 0), 0.1f,
                     9, 1.0f, thrower, kPlayersBullet);
    CProjectile* own = projectiles.Fire(kThrowFuzzType, 0, false, RQ::Vector3(3, 2, 1),
                                        RQ::Vector3(0, 1, 0), 0.1f, 9, 1.0f, nullptr,
                                        kProjectileNewNetworkId);
    auto* bullet = dynamic_cast<NetThrownBullet*>(own);
    ThrowFuzzCheck(bullet != nullptr && NetThrownBullet::Find(kPlayersBullet) != nullptr,
                   "the bullets");
    serverBullet = bullet->NetId();
  }
};

BitStream ThrowFuzzStream(const SentMessage& m) {
  BitStream s;
  for (int bit = 0; bit < m.bits; ++bit) {
    s.WriteBits(static_cast<uint32_t>(m.bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1u, 1);
  }
  s.SetPosition(0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ThrowFuzzWorld& world = *new ThrowFuzzWorld();
  if (size < 2 || size - 2 > static_cast<size_t>(BitStream::kMaxBytes)) return 0;
  const uint32_t families[4] = {NetWeaponFire::kClassId, NetThrownBullet::kClassId,
                                NetRoundEnd::kClassId, NetClock::kClassId};
  const uint32_t family = families[data[0] & 3];
  const uint8_t sender = static_cast<uint8_t>((data[0] >> 2) & 3);
  world.Refresh();
  for (int i = 0; i < 30; ++i) GetSessionManager().Limiter().Tick();
  world.sent.clear();

  NetObject* live = nullptr;
  NetMessageHandler handler = nullptr;
  uint32_t bullet = kNoNetId;
  if (family == NetThrownBullet::kClassId) {
    const int which = data[1] & 3;
    bullet = which == 0 ? kPlayersBullet : which == 1 ? world.serverBullet : MakeNetId(2, 230);
    live = LookupNetObject(bullet);
    handler = &NetThrownBullet::OnMessage;
  } else {
    live = family == NetWeaponFire::kClassId ? static_cast<NetObject*>(GetNetWeaponFire())
           : family == NetRoundEnd::kClassId ? static_cast<NetObject*>(GetNetRoundEnd())
                                             : static_cast<NetObject*>(GetNetClock());
    handler = live->GetHandler();
  }
  NetObject* target = (data[1] & 4) != 0 ? nullptr : live;

  // Loaded as a packet: reads end where the message ends.
  uint8_t packet[4 + BitStream::kMaxBytes];
  const uint32_t crc = RQ::Crc32Buffer(data + 2, static_cast<std::ptrdiff_t>(size - 2), 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (size > 2) std::memcpy(packet + 4, data + 2, size - 2);
  BitStream stream;
  ThrowFuzzCheck(stream.LoadPacket(packet, static_cast<int>(size + 2)), "load");
  handler(sender, &stream, target, false);
  ThrowFuzzCheck(stream.GetPosition() <= static_cast<int>(8 * (size - 2)), "read past the message");

  if (target == nullptr) ThrowFuzzCheck(world.sent.empty(), "a message to no object answered");
  for (const SentMessage& m : world.sent) {
    ThrowFuzzCheck(m.bits <= BitStream::kMaxBits, "a message longer than a packet");
    // Only the server's own bullet, redirected on a report, tells every peer.
    if (bullet != world.serverBullet) {
      ThrowFuzzCheck((m.mask & PeerMaskOf(sender)) == 0, "an answer back to the sender");
    }
    if (m.messageId == NetWeaponFire::kClassId) {
      ThrowFuzzCheck(m.mask == PeerMaskExcept(sender), "a launch to the wrong consoles");
      BitStream s = ThrowFuzzStream(m);
      LaunchMessage launch;
      ThrowFuzzCheck(ReadLaunch(s, &kThrowFuzzBounds, launch) && s.GetPosition() == m.bits,
                     "a relayed launch that reads cut");
      ThrowFuzzCheck(NetIdOwner(launch.projectileId) == sender, "a launch under another's id");
      continue;
    }
    ThrowFuzzCheck(m.target == bullet, "a message to another bullet");
    const uint32_t code = m.bytes.empty() ? 99u : m.bytes[0] & 3u;
    if (code == NetThrownBullet::kStateReport) {
      ThrowFuzzCheck(NetIdOwner(bullet) != sender && m.mask == PeerMaskOf(NetIdOwner(bullet)),
                     "a report not toward the owner");
    } else {
      ThrowFuzzCheck(code == NetThrownBullet::kDetonation || code == NetThrownBullet::kRedirect,
                     "a bullet message of no code");
      ThrowFuzzCheck(NetIdOwner(bullet) == sender || NetIdOwner(bullet) == kNetOwnerNobody,
                     "another's bullet set off or redirected");
    }
  }
  return 0;
}
