// Fuzz target for the networked objectives' nine families as any console may send them.
// Nothing crashes or reads outside the message; a console's message to a family that only the
// server speaks changes nothing and brings no answer; the only change a console can cause at
// the bomb target is the one its own carrying attacker may ask for: arming, by player 0, with
// one announcement.
//
// Input: byte 0 the family (its index in kObjectiveFuzzFamilies, modulo their count), byte 1
// the sender (player index 0-7: players 0 and 1 attack and 0 carries the bomb, 2 defends; all
// three stand at the target), the rest is the body.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/name_hash.h"
#include "logic/mp_bomb.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_bomb_target.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/objects/net_id_registry.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "player/avatar.h"

namespace {

void ObjectiveFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "objective_messages: %s\n", what);
    std::abort();
  }
}

constexpr uint32_t kObjectiveFuzzFamilies[] = {20, 30, 31, 32, 33, 43, 46, 244, 254};

class ObjectiveFuzzAvatar;
class ObjectiveFuzzPlayer final : public CAvatar {
 public:
  explicit ObjectiveFuzzPlayer(ObjectiveFuzzAvatar& owner) : owner_(owner) {}
  NetAvatar* GetNetAvatar() override;
  int32_t GetTeam() const override;
  float GetHealth() const override { return 100.0f; }
  bool HasBomb() const override { return bomb; }
  void SetBombCarrier(bool on) override { bomb = on; }
  bool bomb = false;

 private:
  ObjectiveFuzzAvatar& owner_;
};

class ObjectiveFuzzAvatar final : public NetAvatar, public NetAvatarPlayer {
 public:
  explicit ObjectiveFuzzAvatar(const NetAvatarCreateRecord& r) : NetAvatar(r), player(*this) {}
  float GetHealth() const override { return 100.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  int32_t GetTeam() const override { return team; }
  const char* GetName() const override { return "fuzz"; }
  NetAvatarPlayer* AsPlayer() override { return this; }
  PlayerInterface* GetPlayerInterface() override { return &player; }
  uint32_t GetClass() override { return 0; }
  void SetClass(uint32_t) override {}
  void SetTeam(int32_t, bool) override {}
  void SetUniform(uint32_t) override {}
  int32_t team = 1;
  ObjectiveFuzzPlayer player;
};
NetAvatar* ObjectiveFuzzPlayer::GetNetAvatar() { return &owner_; }
int32_t ObjectiveFuzzPlayer::GetTeam() const { return owner_.team; }

// The avatars live as long as the process.
NetAvatar* ObjectiveFuzzTake(const NetAvatarCreateRecord& r) { return new ObjectiveFuzzAvatar(r); }
void ObjectiveFuzzRelease(NetAvatar*) {}

struct ObjectiveFuzzWorld {
  std::vector<SentMessage> sent;
  ObjectiveFuzzAvatar* avatars[3] = {};
  std::unique_ptr<NetBombTarget> bomb;

  ObjectiveFuzzWorld() {
    RegisterNetMessageIds();
    RegisterNetMessageHandler(kNetMessageIdChat, &RefuseUnbuiltFamily);
    CreateNetDriver();
    GetSessionInfo()->SetServer();
    CreateNetManagers();
    NetSender::SetObserver([this](const SentMessage& m) { sent.push_back(m); });
    InstallServerAvatarFactory({&ObjectiveFuzzTake, &ObjectiveFuzzRelease});
    for (uint8_t owner : {0, 1, 2}) {
      AvatarAnnouncement a;
      a.create = true;
      a.avatarId = (uint32_t{owner} << 24) | 19;
      a.infoId = (uint32_t{owner} << 24) | 16;
      a.lifeId = (uint32_t{owner} << 24) | 17;
      a.damageId = (uint32_t{owner} << 24) | 18;
      a.team = owner < 2 ? 1 : 2;
      a.alive = true;
      std::snprintf(a.name, sizeof a.name, "p%u", owner);
      ObjectiveFuzzCheck(GetAvatarManager()->OnCreate(owner, a), "an avatar was refused");
      avatars[owner] = static_cast<ObjectiveFuzzAvatar*>(
          GetAvatarManager()->FindByPlayerIndex(owner)->avatar);
      avatars[owner]->team = owner < 2 ? 1 : 2;
    }
  }
  static ObjectiveFuzzWorld& World();
  // Every input meets a fresh unarmed target with everybody in range and 0 carrying.
  void Renew() {
    bomb.reset();
    auto* data = new MPBombData();
    data->team = 1;
    data->otherTeam = 2;
    data->armTime = 59.94f;
    data->fuseLength = 600.0f;
    data->carried = 1;
    bomb = std::make_unique<NetBombTarget>(nullptr, data);
    bomb->CurrentState()->Enter();
    SetActiveBombCarrierTarget(bomb.get());
    for (ObjectiveFuzzAvatar* avatar : avatars) {
      avatar->player.bomb = avatar == avatars[0];
      bomb->OnPlayerEnter(&avatar->player);
    }
    sent.clear();
  }
};

ObjectiveFuzzWorld& ObjectiveFuzzWorld::World() {
  // Never destroyed, as the session it stands in is not.
  static ObjectiveFuzzWorld* world = new ObjectiveFuzzWorld();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ObjectiveFuzzWorld& world = ObjectiveFuzzWorld::World();
  if (size < 2 || size - 2 > static_cast<size_t>(BitStream::kMaxBytes)) return 0;
  world.Renew();
  constexpr size_t kFamilies = sizeof kObjectiveFuzzFamilies / sizeof kObjectiveFuzzFamilies[0];
  const uint32_t family = kObjectiveFuzzFamilies[data[0] % kFamilies];
  const uint8_t sender = static_cast<uint8_t>(data[1] & 7);
  // Loaded as a packet: reads end where the message ends.
  uint8_t packet[4 + BitStream::kMaxBytes];
  const uint32_t crc = RQ::Crc32Buffer(data + 2, static_cast<std::ptrdiff_t>(size - 2), 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (size > 2) std::memcpy(packet + 4, data + 2, size - 2);
  BitStream stream;
  ObjectiveFuzzCheck(stream.LoadPacket(packet, static_cast<int>(size + 2)), "load");
  const int end = static_cast<int>(8 * (size - 2));
  NetMessageHandler handler = FindHandler(family);
  ObjectiveFuzzCheck(handler != nullptr, "a family without a handler");
  NetObject* target = family == NetBombTarget::kClassId ? world.bomb.get() : nullptr;
  handler(sender, &stream, target, false);
  ObjectiveFuzzCheck(stream.GetPosition() <= end, "read past the message");

  MPBombData& d = world.bomb->Data();
  MPBombState* state = world.bomb->CurrentState();
  ObjectiveFuzzCheck(state == &d.unarmed || state == &d.arming, "a change no console may ask");
  if (state == &d.arming) {
    ObjectiveFuzzCheck(sender == 0 && d.actor.get() == &world.avatars[0]->player,
                       "arming by another than the carrying attacker");
    ObjectiveFuzzCheck(world.sent.size() == 1 && world.bomb->TransitionSerial() == 1,
                       "the change announced other than once");
  } else {
    ObjectiveFuzzCheck(world.sent.empty(), "an answer to a message that changed nothing");
  }
  // The bomb is never laid here: no pick-up can be taken.
  ObjectiveFuzzCheck(world.avatars[1]->player.bomb == false, "a bomb out of nothing");
  return 0;
}
