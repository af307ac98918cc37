/*
 * Tells one peer the names of the other players and the current map code, and parses messages of
 * the same format. A send reads the player table through the scene interface, writes its fields
 * into the stream from BeginMessage and finishes with SendMessage. One object per session holds
 * both interfaces; the network's makers create and delete it, and the join services look it up on
 * each call and do nothing when it is absent.
 */
#include "server/game_network/player_list_object.h"

#include <memory>

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"
#include "player/player_interface.h"
#include "server/data/level_list.h"
#include "server/game_network/net_host_callbacks.h"

namespace {

std::unique_ptr<PlayerListObject> gPlayerList;

// Field widths of the messages. The send functions and the readers share them, so a change alters
// the format on both sides.
constexpr int kPeerIndexBits = 6;
constexpr int kCountBits = 6;
constexpr int kMapCodeBits = 10;
constexpr int32_t kMaxKind = 3;

// Callers must have checked that peer is 0 to 31, because a shift outside that range is undefined.
uint32_t PeerBit(int32_t peer) { return uint32_t{1} << peer; }

}  // namespace

PlayerListObject::PlayerListObject(PlayerListSender& sender, PlayerListScene& scene)
    : sender_(sender), scene_(scene) {}

PlayerListObject& PlayerListObject::Create(PlayerListSender& sender, PlayerListScene& scene) {
  // The new object is complete before the old one is deleted. Pointers and references to the old
  // one are invalid from then on, and the admitted value starts again at 0.
  gPlayerList = std::make_unique<PlayerListObject>(sender, scene);
  return *gPlayerList;
}

void PlayerListObject::Delete() { gPlayerList.reset(); }

PlayerListObject* GetPlayerListObject() { return gPlayerList.get(); }

void PlayerListObject::SendPlayerNames(int32_t peer) {
  if (peer < 0 || peer > 31) return;
  const int players = scene_.PlayerCount();
  // The table is split by slots, not by names written: 19 players make three messages, covering
  // slots 0-7, 8-15 and 16-18.
  for (int first = 0; first < players; first += kNamesPerMessage) {
    const int covered = players - first < kNamesPerMessage ? players - first : kNamesPerMessage;
    BitStream& s = sender_.BeginMessage(PeerBit(peer));
    s.WriteRangedInt(kPlayerNames, 0, kMaxKind);
    // The count comes before the names, so its position is kept in case it has to be corrected
    // afterwards.
    const int countAt = s.GetPosition();
    s.WriteBits(static_cast<uint32_t>(covered), kCountBits);
    int entries = 0;
    bool heldPeer = false;
    for (int slot = first; slot < first + covered; ++slot) {
      // The peer index is the top byte of the network id; the receiving peer's own entry is left
      // out.
      const uint32_t index = scene_.PlayerNetId(slot) >> 24;
      if (index == static_cast<uint32_t>(peer)) {
        heldPeer = true;
        continue;
      }
      s.WriteBits(index, kPeerIndexBits);
      s.WriteString(scene_.PlayerName(slot));
      ++entries;
    }
    // Only a message that covered the peer's own slot needs a new count: 8 slots then give 7
    // entries. Moving back to the end afterwards leaves the stream positioned behind the last
    // name, not behind the count. A message whose only slot was the peer's is still sent, with
    // count 0.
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
  // Six bits can count to 63 at most, so 64 entries hold whatever count arrives.
  Entry entries[1 << kCountBits];
  uint32_t count = 0;
  if (!stream.ReadBits(count, kCountBits)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t index = 0;
    if (!stream.ReadBits(index, kPeerIndexBits)) return false;
    entries[i].index = static_cast<int32_t>(index);
    if (!stream.ReadString(entries[i].name, sizeof entries[i].name)) return false;
  }
  // Names are applied only after the whole list has been read, so a list that breaks off at its
  // third name changes nothing. Without apply the stream has still moved past the body.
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
  // The map code is read only to move the stream past it; its value is dropped, whatever apply
  // says.
  if (kind == kMapCode) {
    uint32_t code = 0;
    return stream.ReadBits(code, kMapCodeBits);
  }
  // Kinds 0 and 3 fit the ranged field but have no body defined here.
  return false;
}

namespace {

class PlayerListNetSender final : public PlayerListSender {
 public:
  BitStream& BeginMessage(uint32_t peerMask) override {
    // The network's sender is looked up for each call, so this object holds no pointer that could
    // outlast it. Without one, the caller still gets a stream to write into and needs no test of
    // its own.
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
  // Lives until the program ends, so the reference held by a session's list stays valid across
  // sessions.
  static PlayerListNetSender sender;
  return sender;
}

namespace {

// The scene's player table: a player without a network part (none on this server) has no
// owner byte to name him by.
class ScenePlayerTable final : public PlayerListScene {
 public:
  int PlayerCount() const override { return SceneRoot::PlayerCount(); }
  uint32_t PlayerNetId(int slot) const override {
    NetAvatar* avatar = AvatarAt(slot);
    return avatar != nullptr ? avatar->NetId() : kNoNetId;
  }
  const char* PlayerName(int slot) const override {
    const PlayerInterface* player = PlayerAt(slot);
    const char* name = player != nullptr ? player->GetPlayerName() : nullptr;
    // An empty string stands in for a missing player or name, so SendPlayerNames can write the
    // result without a null test.
    return name != nullptr ? name : "";
  }
  int32_t CurrentMapCode() const override {
    const LevelRecord* current = GetLevelList().CurrentRecord();
    // Without a current level SendMapCode still sends its message, with code 0.
    return current != nullptr ? current->levelNumber : 0;
  }
  void SetNameOfPlayerIndex(int32_t playerIndex, const char* name) override {
    AvatarManager* manager = GetAvatarManager();
    // The lookup yields one entry, whose avatar takes the name. If the manager, the entry or its
    // avatar is missing, the name is dropped.
    ServerAvatar* entry = manager != nullptr ? manager->FindByPlayerIndex(playerIndex) : nullptr;
    if (entry != nullptr && entry->avatar != nullptr) entry->avatar->SetName(name);
  }

 private:
  static PlayerInterface* PlayerAt(int slot) {
    CGameObject* object = SceneRoot::GetPlayerObject(slot);
    return object != nullptr ? object->AsPlayerInterface() : nullptr;
  }
  static NetAvatar* AvatarAt(int slot) {
    PlayerInterface* player = PlayerAt(slot);
    return player != nullptr ? player->GetNetAvatar() : nullptr;
  }
};

void MakeSessionPlayerList() { PlayerListObject::Create(NetworkPlayerListSender(), ScenePlayerList()); }
void DestroySessionPlayerList() { PlayerListObject::Delete(); }

}  // namespace

PlayerListScene& ScenePlayerList() {
  static ScenePlayerTable table;
  return table;
}

void NetGame::SendPlayerNames(int32_t playerIndex) {
  // The player index is used directly as the peer index, and so as the bit number in the peer
  // mask.
  if (PlayerListObject* list = GetPlayerListObject()) list->SendPlayerNames(playerIndex);
}

void NetGame::SendLevelCode(int32_t playerIndex) {
  if (PlayerListObject* list = GetPlayerListObject()) list->SendMapCode(playerIndex);
}

// Sets just these two fields and leaves the others in the record as they were.
void AddPlayerListMaker(NetManagerMakers* makers) {
  makers->makePlayerList = &MakeSessionPlayerList;
  makers->destroyPlayerList = &DestroySessionPlayerList;
}

void AddPlayerListSenders(NetGameServices* services) {
  services->sendPlayerNames = &NetGame::SendPlayerNames;
  services->sendLevelCode = &NetGame::SendLevelCode;
}

// The two Add functions only fill the record they are given. This compares the installed records,
// so it stays false until those carry all four pointers.
bool PlayerListObjectInstalled() {
  const NetManagerMakers& makers = InstalledNetManagerMakers();
  const NetGameServices& services = GetNetGameServices();
  return makers.makePlayerList == &MakeSessionPlayerList &&
         makers.destroyPlayerList == &DestroySessionPlayerList &&
         services.sendPlayerNames == &NetGame::SendPlayerNames &&
         services.sendLevelCode == &NetGame::SendLevelCode;
}
