#include "server/game_network/player_list_object.h"

#include <memory>

#include "net/session/net_driver.h"
#include "net/link/net_sender.h"
#include "server/game_network/net_host_callbacks.h"

namespace {

std::unique_ptr<PlayerListObject> gPlayerList;

constexpr int kPeerIndexBits = 6;
constexpr int kCountBits = 6;
constexpr int kMapCodeBits = 10;
constexpr int32_t kMaxKind = 3;

uint32_t PeerBit(int32_t peer) { return uint32_t{1} << peer; }

}  // namespace

PlayerListObject::PlayerListObject(PlayerListSender& sender, PlayerListScene& scene)
    : sender_(sender), scene_(scene) {}

PlayerListObject& PlayerListObject::Create(PlayerListSender& sender, PlayerListScene& scene) {
  gPlayerList = std::make_unique<PlayerListObject>(sender, scene);
  return *gPlayerList;
}

void PlayerListObject::Delete() { gPlayerList.reset(); }

PlayerListObject* GetPlayerListObject() { return gPlayerList.get(); }

void PlayerListObject::SendPlayerNames(int32_t peer) {
  if (peer < 0 || peer > 31) return;
  const int players = scene_.PlayerCount();
  for (int first = 0; first < players; first += kNamesPerMessage) {
    const int covered = players - first < kNamesPerMessage ? players - first : kNamesPerMessage;
    BitStream& s = sender_.BeginMessage(PeerBit(peer));
    s.WriteRangedInt(kPlayerNames, 0, kMaxKind);
    const int countAt = s.GetPosition();
    s.WriteBits(static_cast<uint32_t>(covered), kCountBits);
    int entries = 0;
    bool heldPeer = false;
    for (int slot = first; slot < first + covered; ++slot) {
      const uint32_t index = scene_.PlayerNetId(slot) >> 24;
      if (index == static_cast<uint32_t>(peer)) {
        heldPeer = true;
        continue;
      }
      s.WriteBits(index, kPeerIndexBits);
      s.WriteString(scene_.PlayerName(slot));
      ++entries;
    }
    if (heldPeer) {
      const int end = s.GetPosition();
      s.SetPosition(countAt);
      s.WriteBits(static_cast<uint32_t>(entries), kCountBits);
      s.SetPosition(end);
    }
    sender_.SendMessage();
  }
}

void PlayerListObject::SendMapCode(int32_t peer) {
  if (peer < 0 || peer > 31) return;
  BitStream& s = sender_.BeginMessage(PeerBit(peer));
  s.WriteRangedInt(kMapCode, 0, kMaxKind);
  s.WriteBits(static_cast<uint32_t>(scene_.CurrentMapCode()), kMapCodeBits);
  sender_.SendMessage();
}

bool PlayerListObject::OnPlayerNames(BitStream& stream, bool apply) {
  struct Entry {
    int32_t index;
    char name[kMaxNameBytes + 1];
  };
  Entry entries[1 << kCountBits];
  uint32_t count = 0;
  if (!stream.ReadBits(count, kCountBits)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    if (!stream.ReadBits(index, kPeerIndexBits)) return false;
    entries[i].index = static_cast<int32_t>(index);
    if (!stream.ReadString(entries[i].name, sizeof entries[i].name)) return false;
  }
  if (!apply) return true;
  for (uint32_t i = 0; i < count; ++i) {
    if (IsLocalPlayerIndex(entries[i].index)) continue;
    scene_.SetNameOfPlayerIndex(entries[i].index, entries[i].name);
  }
  return true;
}

bool PlayerListObject::HandleMessage(BitStream& stream, bool apply) {
  int32_t kind = 0;
  if (!stream.ReadRangedInt(kind, 0, kMaxKind)) return false;
  if (kind == kPlayerNames) return OnPlayerNames(stream, apply);
  if (kind == kMapCode) {
    uint32_t code = 0;
    return stream.ReadBits(code, kMapCodeBits);
  }
  return false;
}

namespace {

class PlayerListNetSender final : public PlayerListSender {
 public:
  BitStream& BeginMessage(uint32_t peerMask) override {
    NetSender* sender = GetNetSender();
    if (sender == nullptr) {
      // Written and dropped.
      unsent_.Reset();
      return unsent_;
    }
    return sender->BeginMessage(kPlayerListFamily, peerMask);
  }
  void SendMessage() override {
    if (NetSender* sender = GetNetSender()) sender->SendMessage();
  }

 private:
  BitStream unsent_;
};

}  // namespace

PlayerListSender& NetworkPlayerListSender() {
  static PlayerListNetSender sender;
  return sender;
}
