// Fuzz target for the avatar families (16-19) as any peer may send them: nothing crashes or
// reads outside the message, a message is read to its end or refused, a console changes only
// its own avatar, and whatever the server sends goes to peers that exist.
//
// Each console's avatar drives a real avatar body as the server's does: its stance, lean,
// actions and shots, its smoothed place and velocity, whatever the messages hold; the body's
// place and aim stay finite.
//
// Input: byte 0 picks the family (bits 0-1: 16 + n) and the sender (bits 2-4: player index
// 0-7; players 1 and 2 own avatars); byte 1 bit 0 picks the target (player 1 or 2), bit 1 runs
// a send tick after it, bit 2 sends the message to the avatar manager (family 8) instead,
// whose avatars come from a pool of the target's own; the rest is the message body.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/anim_skeleton_records.h"
#include "engine/name_hash.h"
#include "object/base/object_pool.h"
#include "player/avatar.h"
#include "player/character/avatar_body.h"
#include "system/memory_manager.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"

namespace {

void AvatarFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "avatar_messages: %s\n", what);
    std::abort();
  }
}

// The player behind a body: the puppet's health and reported velocity.
class AvatarFuzzBodyOwner final : public CAvatar {
 public:
  float GetHealth() const override { return health != nullptr ? *health : 0.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  bool SetHealth(float) override { return false; }
  bool AddHealth(float) override { return false; }
  CWeapon* GetCurrentWeapon() const override { return nullptr; }
  int32_t GetSlotIndex() const override { return 0; }
  int32_t GetTeam() const override { return 1; }
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override {
    out = velocity != nullptr ? *velocity : RQ::Vector3(0.0f, 0.0f, 0.0f);
    return out;
  }
  const float* health = nullptr;
  const RQ::Vector3* velocity = nullptr;
};

class AvatarFuzzPuppet : public NetAvatar, public NetAvatarPlayer {
 public:
  explicit AvatarFuzzPuppet(const NetAvatarCreateRecord& r) : NetAvatar(r) {}
  // What the server's avatar gives its body.
  void SetStance(uint32_t value) override {
    if (body != nullptr) body->SetPoseIndex(static_cast<int32_t>(value));
  }
  void SetLeanFlag(bool flag) override {
    if (body != nullptr) body->SetPoseFlag(flag);
  }
  void PlayBodyAction(int32_t action) override {
    if (body != nullptr) body->SetAction(action);
  }
  void OnWeaponAction() override {
    if (body != nullptr) body->SetAction(5);
  }
  float GetHealth() const override { return health; }
  float GetMaxHealth() const override { return 100.0f; }
  int32_t GetTeam() const override { return team; }
  const char* GetName() const override { return name; }
  NetAvatarPlayer* AsPlayer() override { return this; }
  bool AddHealth(float amount) override {
    ++changes;
    health += amount;
    return true;
  }
  uint32_t GetClass() override { return classValue; }
  void SetClass(uint32_t v) override { classValue = v; ++changes; }
  void SetTeam(int32_t t, bool) override { team = t; ++changes; }
  void SetUniform(uint32_t) override { ++changes; }
  void SetName(const char* text) override {
    AvatarFuzzCheck(std::strlen(text) < 16, "name longer than its field");
    std::snprintf(name, sizeof name, "%s", text);
    ++changes;
  }
  bool HoldsWeapon() override { return true; }
  bool IsBodyArmed() override { return true; }
  bool FireShot(const RQ::Vector3& origin, const RQ::Vector3& d) override {
    AvatarFuzzCheck(d.x * d.x + d.y * d.y + d.z * d.z < 1.01f, "shot direction not a unit");
    if (body != nullptr) {
      body->SetAimPoint(origin + d * 10.0f);
      body->SetAction(2);
    }
    ++changes;
    return true;
  }
  void DropWeapon(const RQ::Vector3&, uint32_t rounds) override {
    AvatarFuzzCheck(rounds <= 30, "a drop holds more than the weapon");
    ++changes;
  }
  uint32_t WeaponRounds() override { return 30; }
  void Kill(bool, uint8_t) override { ++changes; }
  void TakeBulletDamage(NetAvatar*, const RQ::Vector3&, const RQ::Vector3&, float,
                        uint8_t) override {
    ++changes;
  }
  void TakeSelfDamage(float) override { ++changes; }

  float health = 100.0f;
  int32_t team = 1;
  uint32_t classValue = 0;
  char name[16] = "fuzz";
  int changes = 0;
  CAvatarBody* body = nullptr;
};

// A small body skeleton: the root, the legs the upper layer leaves out, the spine and the hand.
std::vector<SkeletonJointDesc> AvatarFuzzJoints() {
  auto joint = [](const char* name, int32_t parent, float z) {
    return SkeletonJointDesc{name, parent, {0, 0, 0, 1}, {0, 0, z}};
  };
  return {joint("character_root", -1, 0), joint("JO_pelvis", 0, 1.0f),
          joint("JO_hip_L", 1, -0.05f),   joint("JO_knee_L", 2, -0.45f),
          joint("JO_lumbar1", 1, 0.15f),  joint("JO_thoracic", 4, 0.2f),
          joint("JO_head", 5, 0.35f),     joint("JO_object_R", 5, 0.1f)};
}

const NetLevelBounds kAvatarFuzzBounds = {RQ::Vector3(-512.0f, -512.0f, -64.0f),
                                          RQ::Vector3(512.0f, 512.0f, 64.0f)};
const uint32_t kAvatarFuzzWeapons[] = {0x1111, 0x2222};

// The player layer's pool as the manager sees it.
std::vector<std::unique_ptr<AvatarFuzzPuppet>> gAvatarFuzzPool;
NetAvatar* AvatarFuzzTake(const NetAvatarCreateRecord& r) {
  gAvatarFuzzPool.push_back(std::make_unique<AvatarFuzzPuppet>(r));
  return gAvatarFuzzPool.back().get();
}
void AvatarFuzzRelease(NetAvatar* avatar) {
  for (auto it = gAvatarFuzzPool.begin(); it != gAvatarFuzzPool.end(); ++it) {
    if (it->get() == avatar) {
      gAvatarFuzzPool.erase(it);
      return;
    }
  }
  AvatarFuzzCheck(false, "an avatar given back twice or never taken");
}

struct AvatarFuzzWorld {
  std::vector<SentMessage> sent;
  std::unique_ptr<AvatarFuzzPuppet> avatars[2];
  std::vector<uint8_t> skeletonBytes;
  std::unique_ptr<Kesta::Character::Skeleton> skeleton;
  ObjectPool bodyPool;
  AvatarFuzzBodyOwner owners[2];
  AvatarFuzzWorld() {
    // The bodies' pool and their matrices come from the memory pools.
    MemoryManager_Startup();
    skeletonBytes = SkeletonBlock(AvatarFuzzJoints());
    std::string error;
    skeleton = Kesta::Character::Skeleton::Relocate(
        ImageView(skeletonBytes.data(), skeletonBytes.size()), &error);
    AvatarFuzzCheck(skeleton != nullptr, "the body skeleton");
    AvatarFuzzCheck(bodyPool.Create("AvatarFuzzBodies", sizeof(CAvatarBody), 2, 0.0f), "pool");
    bodyPool.BuildFreeList();
    RegisterNetMessageIds();
    CreateNetDriver();
    CreateNetManagers();
    NetSender::SetObserver([this](const SentMessage& m) { sent.push_back(m); });
    SetBaseCompartmentHook([]() -> const NetLevelBounds* { return &kAvatarFuzzBounds; });
    SetNetWeaponTypeTable(kAvatarFuzzWeapons, 2);
    InstallServerAvatarFactory({&AvatarFuzzTake, &AvatarFuzzRelease});
    for (uint32_t i = 0; i < 2; ++i) {
      const uint32_t owner = (i + 1) << 24;
      NetAvatarCreateRecord r{owner | 19, owner | 16, owner | 17, owner | 18, true};
      avatars[i] = std::make_unique<AvatarFuzzPuppet>(r);
      avatars[i]->BindOwner();
      CAvatarBody* body = nullptr;
      bodyPool.CreateObject(&body);
      AvatarFuzzCheck(body != nullptr, "a body");
      body->GetSkeleton()->SetSkeleton(skeleton.get());
      body->SetupSkeleton();
      owners[i].health = &avatars[i]->health;
      owners[i].velocity = &avatars[i]->GetMovement().velocity;
      body->SetOwner(&owners[i], static_cast<int32_t>(i + 1));
      body->ResetForSpawn();
      avatars[i]->body = body;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AvatarFuzzWorld world;
  if (size < 2 || size - 2 > static_cast<size_t>(BitStream::kMaxBytes)) return 0;
  const int family = 16 + (data[0] & 3);
  const uint8_t sender = static_cast<uint8_t>((data[0] >> 2) & 7);
  AvatarFuzzPuppet& avatar = *world.avatars[data[1] & 1];
  AvatarFuzzPuppet& other = *world.avatars[(data[1] & 1) ^ 1];
  const bool toManager = (data[1] & 4) != 0;
  NetObject* target = &avatar;
  if (toManager) target = GetAvatarManager();
  if (!toManager && family == 16) target = &avatar.GetPlayerInfo();
  if (!toManager && family == 17) target = &avatar.GetLifeState();
  if (!toManager && family == 18) target = &avatar.GetDamageState();
  world.sent.clear();
  AvatarManager& manager = *GetAvatarManager();
  const int32_t avatarsBefore = manager.Count();
  avatar.changes = 0;
  other.changes = 0;

  // Loaded as a packet: reads end where the message ends.
  uint8_t packet[4 + BitStream::kMaxBytes];
  const uint32_t crc = RQ::Crc32Buffer(data + 2, static_cast<std::ptrdiff_t>(size - 2), 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (size > 2) std::memcpy(packet + 4, data + 2, size - 2);
  BitStream stream;
  AvatarFuzzCheck(stream.LoadPacket(packet, static_cast<int>(size + 2)), "load");
  target->GetHandler()(sender, &stream, target, false);
  AvatarFuzzCheck(stream.GetPosition() <= static_cast<int>(8 * (size - 2)), "read past the message");

  AvatarFuzzCheck(manager.Count() <= AvatarManager::kMaxAvatars, "more avatars than slots");
  AvatarFuzzCheck(static_cast<size_t>(manager.Count()) == gAvatarFuzzPool.size(),
                  "the pool and the table disagree");
  for (int32_t i = 0; i < manager.Count(); ++i) {
    const ServerAvatar* entry = manager.At(i);
    AvatarFuzzCheck(entry->avatar != nullptr && entry->avatar->GetSlotIndex() == i,
                    "a slot out of join order");
  }
  if (toManager) {
    const ServerAvatar* made = manager.FindByPlayerIndex(sender);
    AvatarFuzzCheck(manager.Count() <= avatarsBefore || made != nullptr,
                    "an avatar made for another console");
    // The manager's avatars go back, so that every input starts alike.
    manager.Reset();
    AvatarFuzzCheck(gAvatarFuzzPool.empty(), "an avatar not given back");
    return 0;
  }
  const bool owner = static_cast<int32_t>(sender) == avatar.GetOwnerIndex();
  AvatarFuzzCheck(owner || avatar.changes == 0, "a stranger changed an avatar");
  AvatarFuzzCheck(other.changes == 0, "the other avatar changed");
  AvatarFuzzCheck(owner || world.sent.empty(), "a stranger's message was passed on");
  for (const SentMessage& m : world.sent) {
    AvatarFuzzCheck(m.mask != 0, "a message to nobody");
    AvatarFuzzCheck(m.bits <= BitStream::kMaxBits, "a message longer than a packet");
  }
  if ((data[1] & 2) != 0) {
    for (int peer = 0; peer < 4; ++peer) {
      BitStream out;
      avatar.PackUpdate(static_cast<uint8_t>(peer), out, avatar.dirtyMask | 0x3, false);
      avatar.GetPlayerInfo().PackUpdate(static_cast<uint8_t>(peer), out, 0xF, false);
      avatar.GetDamageState().PackUpdate(static_cast<uint8_t>(peer), out, 0x3F, false);
      AvatarFuzzCheck(!out.HasOverflowed(), "a per-tick body overflowed");
    }
    avatar.ClearDirtyMask();
    avatar.OnUpdatesSent();
  }
  avatar.Update(2.0f);
  // The body follows the smoothed place, heading and lean, then runs its frame.
  if (CAvatarBody* body = avatar.body) {
    NetAvatar::Movement& m = avatar.GetMovement();
    RQ::Matrix4 world;
    world.Identity();
    world.SetRotationZ(m.yaw.Current());
    world.m[12] = m.x.Current();
    world.m[13] = m.y.Current();
    world.m[14] = m.z.Current();
    body->SetTransform(world);
    body->SetLean(avatar.GetLean().b.Current(), avatar.GetLean().a.Current());
    body->SetJumping((data[1] & 8) != 0, true);
    body->Update(2.0f);
    const RQ::Matrix4& placed = body->WorldMatrix();
    for (float v : placed.m) AvatarFuzzCheck(std::isfinite(v), "a body placed nowhere");
    const RQ::Vector3& aim = body->AimPoint();
    AvatarFuzzCheck(std::isfinite(aim.x) && std::isfinite(aim.y) && std::isfinite(aim.z),
                    "a body aiming nowhere");
  }
  return 0;
}
