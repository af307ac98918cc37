// Fuzz target for the join's families as any console may send them: the join handshake (11)
// and the game-state channel (14). Nothing crashes or reads outside the message; a message is
// read to its end or refused; the channel changes nothing and sends nothing; every answer of the
// handshake goes to the asking console alone, but the announcement of its own avatar, which
// goes to every other console, once per avatar; every snapshot the server writes reads back
// whole.
//
// Input: byte 0 bit 0 picks the family (0: 11, 1: 14), bits 1-3 the sender (player index 0-7;
// players 1 and 2 have avatars); byte 1 bit 0 sends the message to no object, bit 1 lets a
// second pass first (the limiter's budgets come back); the rest is the message body.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "engine/name_hash.h"
#include "net/game/avatar_manager.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"

namespace {

void JoinFuzzCheck(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "join_messages: %s\n", what);
    std::abort();
  }
}

class JoinFuzzPuppet : public NetAvatar, public NetAvatarPlayer {
 public:
  explicit JoinFuzzPuppet(const NetAvatarCreateRecord& r) : NetAvatar(r) {}
  float GetHealth() const override { return 100.0f; }
  float GetMaxHealth() const override { return 100.0f; }
  int32_t GetTeam() const override { return 3; }
  const char* GetName() const override { return "fuzz"; }
  NetAvatarPlayer* AsPlayer() override { return this; }
  uint32_t GetClass() override { return 0; }
  void SetClass(uint32_t) override {}
  void SetTeam(int32_t, bool) override {}
  void SetUniform(uint32_t) override {}
};

const NetLevelBounds kJoinFuzzBounds = {RQ::Vector3(-512.0f, -512.0f, -64.0f),
                                        RQ::Vector3(512.0f, 512.0f, 64.0f)};

// The avatars live for the whole run: left to the process's end, which must not delete them
// after the session they are registered with.
std::vector<JoinFuzzPuppet*>& JoinFuzzPool() {
  static auto* pool = new std::vector<JoinFuzzPuppet*>();
  return *pool;
}
NetAvatar* JoinFuzzTake(const NetAvatarCreateRecord& r) {
  JoinFuzzPool().push_back(new JoinFuzzPuppet(r));
  return JoinFuzzPool().back();
}
void JoinFuzzRelease(NetAvatar*) {}

void JoinFuzzLevelCode(int32_t player) {
  NetSender* sender = GetNetSender();
  BitStream& s = sender->BeginMessage(*GetNetGameEvents(), PeerMaskOf(player));
  s.WriteRangedInt(kGameEventLevelCode, 0, 3);
  s.WriteBits(182u, 10);
  sender->SendMessage();
}

struct JoinFuzzWorld {
  std::vector<SentMessage> sent;
  std::set<uint32_t> announced;
  JoinFuzzWorld() {
    RegisterNetMessageIds();
    CreateNetDriver();
    CreateNetManagers();
    NetSender::SetObserver([this](const SentMessage& m) { sent.push_back(m); });
    SetBaseCompartmentHook([]() -> const NetLevelBounds* { return &kJoinFuzzBounds; });
    InstallServerAvatarFactory({&JoinFuzzTake, &JoinFuzzRelease});
    NetGameServices services;
    services.sendLevelCode = &JoinFuzzLevelCode;
    services.sendPlayerNames = &JoinFuzzLevelCode;
    InstallNetGameServices(services);
    for (uint32_t owner = 1; owner <= 2; ++owner) {
      AvatarAnnouncement a;
      a.create = true;
      a.avatarId = (owner << 24) | 19;
      a.infoId = (owner << 24) | 16;
      a.lifeId = (owner << 24) | 17;
      a.damageId = (owner << 24) | 18;
      a.team = 3;
      a.alive = true;
      GetAvatarManager()->OnCreate(static_cast<uint8_t>(owner), a);
    }
    JoinFuzzCheck(GetAvatarManager()->Count() == 2, "the avatars");
    sent.clear();
  }
};

BitStream JoinFuzzStream(const SentMessage& m) {
  BitStream s;
  for (int bit = 0; bit < m.bits; ++bit) {
    s.WriteBits(static_cast<uint32_t>(m.bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1u, 1);
  }
  s.SetPosition(0);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JoinFuzzWorld& world = *new JoinFuzzWorld();
  if (size < 2 || size - 2 > static_cast<size_t>(BitStream::kMaxBytes)) return 0;
  const bool events = (data[0] & 1) != 0;
  const uint8_t sender = static_cast<uint8_t>((data[0] >> 1) & 7);
  NetObject* live = events ? static_cast<NetObject*>(GetNetGameEvents())
                           : static_cast<NetObject*>(GetNetJoinHandshake());
  NetObject* target = (data[1] & 1) != 0 ? nullptr : live;
  if ((data[1] & 2) != 0) {
    for (int i = 0; i < 30; ++i) GetSessionManager().Limiter().Tick();
  }
  world.sent.clear();

  // Loaded as a packet: reads end where the message ends.
  uint8_t packet[4 + BitStream::kMaxBytes];
  const uint32_t crc = RQ::Crc32Buffer(data + 2, static_cast<std::ptrdiff_t>(size - 2), 0);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(crc >> (8 * i));
  if (size > 2) std::memcpy(packet + 4, data + 2, size - 2);
  BitStream stream;
  JoinFuzzCheck(stream.LoadPacket(packet, static_cast<int>(size + 2)), "load");
  live->GetHandler()(sender, &stream, target, false);
  JoinFuzzCheck(stream.GetPosition() <= static_cast<int>(8 * (size - 2)), "read past the message");

  if (events) JoinFuzzCheck(world.sent.empty(), "the game-state channel answered a console");
  if (target == nullptr) JoinFuzzCheck(world.sent.empty(), "a message to no object answered");
  for (const SentMessage& m : world.sent) {
    JoinFuzzCheck(m.bits <= BitStream::kMaxBits, "a message longer than a packet");
    if (m.mask != PeerMaskOf(sender)) {
      // Only the sender's own avatar, to everyone else, once.
      JoinFuzzCheck(m.messageId == AvatarManager::kClassId, "an answer to another console");
      JoinFuzzCheck(m.mask == PeerMaskExcept(sender), "an announcement to the wrong consoles");
      BitStream s = JoinFuzzStream(m);
      AvatarAnnouncement a;
      JoinFuzzCheck(ReadAvatarAnnouncement(s, a) && a.create, "an announcement that is none");
      JoinFuzzCheck(NetIdOwner(a.avatarId) == sender, "another console's avatar announced");
      JoinFuzzCheck(world.announced.insert(a.avatarId).second, "an avatar announced twice");
    }
    if (m.messageId == NetGameEvents::kClassId) {
      BitStream s = JoinFuzzStream(m);
      JoinFuzzCheck(ReadGameEvent(s, &kJoinFuzzBounds, nullptr), "a snapshot that reads cut");
      JoinFuzzCheck(s.GetPosition() == m.bits, "a snapshot not read to its end");
    }
  }
  JoinFuzzCheck(world.sent.size() <= AvatarManager::kMaxAvatars + 1u, "an answer past the avatars");
  return 0;
}
