#include "net/game/avatar_manager.h"

#include <cstring>

#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_message_ids.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "object/scene/game_object.h"
#include "object/scene/scene_root.h"

namespace {

// Joins counted over the whole run: a player of a later session is not one of an earlier.
uint32_t gAvatarJoins = 0;
ServerAvatarFactory gAvatarFactory;

// An id the console may name for one of its own objects of that family: its owner byte, the
// family's serial, and nothing live under it yet.
bool AnnouncedIdIsFree(uint32_t id, uint8_t sender, uint32_t family) {
  return NetIdOwner(id) == sender && NetIdSerial(id) == family && LookupNetObject(id) == nullptr;
}

// The avatar leaves the scene's tree and its player table (the table closes up behind it),
// then goes back to the pool: pooled, it is never the scene's to delete.
void ReleaseAvatar(NetAvatar* avatar) {
  if (avatar == nullptr) return;
  if (CGameObject* object = avatar->GetSceneObject()) QueueRemovePlayer(object);
  if (gAvatarFactory.release != nullptr) gAvatarFactory.release(avatar);
}

}  // namespace

void InstallServerAvatarFactory(const ServerAvatarFactory& factory) { gAvatarFactory = factory; }
const ServerAvatarFactory& InstalledServerAvatarFactory() { return gAvatarFactory; }

bool IsJoinTeamAllowed(uint32_t team) {
  const NetGameServices& services = GetNetGameServices();
  if (services.isTeamGame == nullptr) return team >= 1 && team <= 3;
  return services.isTeamGame() ? team == 1 || team == 2 : team == 3;
}

bool IsJoinUniformAllowed(uint32_t uniform) {
  const NetGameServices& services = GetNetGameServices();
  return services.isUniformAllowed == nullptr || services.isUniformAllowed(uniform);
}

const char* ServerAvatar::Name() const {
  NetAvatarPlayer* player = avatar != nullptr ? avatar->AsPlayer() : nullptr;
  return player != nullptr ? player->GetName() : nameWithoutAvatar;
}

bool ServerAvatar::IsNamed(const char* text) const {
  // A renamed player's name may be longer than the commands' field: its first 12 name him.
  return text != nullptr && std::strncmp(Name(), text, kComparedNameChars) == 0;
}

bool ReadAvatarAnnouncement(BitStream& s, AvatarAnnouncement& a) {
  a = AvatarAnnouncement{};
  a.create = s.ReadBool();
  s.ReadNetId(a.avatarId);
  a.team = s.ReadBits(2);
  a.uniform = s.ReadU32();
  if (a.create) {
    s.ReadNetId(a.infoId);
    s.ReadNetId(a.lifeId);
    a.alive = s.ReadBool();
    s.ReadNetId(a.damageId);
    s.ReadString(a.name, sizeof a.name);
  }
  return !s.HasReadError();
}

void WriteAvatarAnnouncement(BitStream& s, const AvatarAnnouncement& a) {
  s.WriteBool(a.create);
  s.WriteNetId(a.avatarId);
  s.WriteBits(a.team, 2);
  s.WriteU32(a.uniform);
  if (!a.create) return;
  s.WriteNetId(a.infoId);
  s.WriteNetId(a.lifeId);
  s.WriteBool(a.alive);
  s.WriteNetId(a.damageId);
  s.WriteString(a.name);
}

AvatarManager::AvatarManager()
    : NetFamilyObject(kFamilyPriorityManager, kClassId, kNetOwnerNobody, &AvatarManager::OnMessage,
                      kFamilyLevelPlaying) {}

AvatarManager::~AvatarManager() {
  for (int32_t i = 0; i < count_; ++i) ReleaseAvatar(active_[i]->avatar);
}

void AvatarManager::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  AvatarAnnouncement a;
  if (!ReadAvatarAnnouncement(*stream, a)) return;
  auto* manager = dynamic_cast<AvatarManager*>(target);
  if (manager == nullptr) return;
  if (a.create) {
    manager->OnCreate(sender, a);
    return;
  }
  // A console removes only its own avatar.
  if (NetIdOwner(a.avatarId) != sender) return;
  manager->RemoveAvatar(a.avatarId, true);
}

bool AvatarManager::OnCreate(uint8_t sender, const AvatarAnnouncement& a) {
  // A leaver whose body still plays its death holds the ids and the pool entry of its index:
  // the console announcing now is the one with that index, so the leave ends here.
  if (NetIdOwner(a.avatarId) == sender) FinishPendingLeavesOf(sender);
  // The four ids are the console's own, each of its family, and none is live.
  if (!AnnouncedIdIsFree(a.avatarId, sender, NetAvatar::kClassId) ||
      !AnnouncedIdIsFree(a.infoId, sender, NetPlayerInfo::kClassId) ||
      !AnnouncedIdIsFree(a.lifeId, sender, NetLifeState::kClassId) ||
      !AnnouncedIdIsFree(a.damageId, sender, NetDamageState::kClassId) ||
      FindByNetId(a.avatarId) != nullptr) {
    return false;
  }
  const NetGameServices& services = GetNetGameServices();
  if (!IsJoinTeamAllowed(a.team) || !IsJoinUniformAllowed(a.uniform)) {
    // The refusal goes to the sender alone; he may announce himself again.
    if (services.refuseJoin != nullptr) services.refuseJoin(sender);
    return false;
  }
  if (count_ >= kMaxAvatars || gAvatarFactory.take == nullptr) return false;
  PrepareAvatarPool();
  NetAvatarCreateRecord record;
  record.avatarId = a.avatarId;
  record.infoId = a.infoId;
  record.lifeId = a.lifeId;
  record.damageId = a.damageId;
  record.alive = a.alive;
  NetAvatar* avatar = gAvatarFactory.take(record);
  if (avatar == nullptr) return false;
  // The name lives in the avatar alone: a rename there is the name every look-up sees.
  ServerAvatar* entry = AddAvatar(a.avatarId, nullptr, static_cast<int32_t>(a.team));
  if (entry == nullptr) {
    ReleaseAvatar(avatar);
    return false;
  }
  entry->avatar = avatar;
  avatar->BindOwner();
  avatar->SetName(a.name);
  avatar->SetUniform(a.uniform);
  avatar->SetSlotIndex(count_ - 1);
  avatar->SetTeam(static_cast<int32_t>(a.team), true);
  // Appended to the scene's player table as to the slots: its slot is its entry there.
  if (CGameObject* object = avatar->GetSceneObject()) QueueAddPlayer(object);
  return true;
}

void AvatarManager::RemoveAvatar(uint32_t netId, bool notify) {
  ServerAvatar* entry = FindByNetId(netId);
  if (entry == nullptr) return;
  // Queued once: a remove message and then the session's leave would free it twice.
  for (int32_t i = 0; i < pendingCount_; ++i) {
    if (pending_[i].netId == netId) return;
  }
  if (pendingCount_ >= kMaxAvatars) return;
  pending_[pendingCount_++] = PendingLeave{netId, 0.0f};
  if (notify) {
    NetAvatar* avatar = entry->avatar;
    NetAvatarPlayer* player = avatar != nullptr ? avatar->AsPlayer() : nullptr;
    AvatarAnnouncement remove;
    remove.avatarId = netId;
    remove.team = static_cast<uint32_t>(player != nullptr ? player->GetTeam() : entry->team) & 3u;
    remove.uniform = avatar != nullptr ? avatar->GetUniform() : 0;
    if (player != nullptr && player->GetHealth() > 0.0f) {
      // He dies where he stands.
      avatar->ClearSpawnProtection();
      avatar->AddHealth(-player->GetHealth());
    }
    if (NetSender* sender = GetNetSender()) {
      WriteAvatarAnnouncement(sender->BeginMessage(*this, PeerMaskExcept(kNetOwnerNobody)), remove);
      sender->SendMessage();
    }
  }
}

void AvatarManager::Update(float ticks) {
  int32_t kept = 0;
  for (int32_t i = 0; i < pendingCount_; ++i) {
    PendingLeave leave = pending_[i];
    ServerAvatar* entry = FindByNetId(leave.netId);
    if (entry == nullptr) continue;
    if (ticks > 0.0f) leave.waited += ticks;
    NetAvatar* avatar = entry->avatar;
    NetAvatarPlayer* player = avatar != nullptr ? avatar->AsPlayer() : nullptr;
    // However long the body says its death plays, a leave does not wait past the limit.
    const bool finished = avatar == nullptr || (player != nullptr && player->GetHealth() > 0.0f) ||
                          !(avatar->BodyRemainingTime() > 0.0f) ||
                          leave.waited >= kLeaveWaitTicks;
    if (finished) {
      RemoveAvatarNow(leave.netId);
    } else {
      pending_[kept++] = leave;
    }
  }
  pendingCount_ = kept;
}

void AvatarManager::FinishPendingLeavesOf(uint8_t owner) {
  int32_t kept = 0;
  for (int32_t i = 0; i < pendingCount_; ++i) {
    const PendingLeave leave = pending_[i];
    if (NetIdOwner(leave.netId) == owner) {
      RemoveAvatarNow(leave.netId);
    } else {
      pending_[kept++] = leave;
    }
  }
  pendingCount_ = kept;
}

void AvatarManager::RemoveAvatarNow(uint32_t netId) {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->netId != netId) continue;
    const NetGameServices& services = GetNetGameServices();
    if (services.removePlayer != nullptr && active_[i]->avatar != nullptr) {
      services.removePlayer(active_[i]->avatar);
    }
    const int32_t used = count_;
    Remove(i);
    if (services.closeSlot != nullptr) services.closeSlot(i, used);
    return;
  }
}

AvatarAnnouncement AnnouncementOf(NetAvatar& avatar, bool create) {
  AvatarAnnouncement a;
  NetAvatarPlayer* player = avatar.AsPlayer();
  a.create = create;
  a.avatarId = avatar.NetId();
  a.team = static_cast<uint32_t>(player != nullptr ? player->GetTeam() : 0) & 3u;
  a.uniform = avatar.GetUniform();
  a.infoId = avatar.GetPlayerInfo().NetId();
  a.lifeId = avatar.GetLifeState().NetId();
  a.alive = avatar.IsAlive();
  a.damageId = avatar.GetDamageState().NetId();
  // A longer name is cut to the field's 12 characters.
  const char* name = player != nullptr ? player->GetName() : "";
  const size_t length = strnlen(name, sizeof a.name - 1);
  std::memcpy(a.name, name, length);
  a.name[length] = '\0';
  return a;
}

void AvatarManager::AnnounceAvatar(int32_t playerIndex) {
  ServerAvatar* entry = FindByPlayerIndex(playerIndex);
  NetSender* sender = GetNetSender();
  if (entry == nullptr || entry->avatar == nullptr || sender == nullptr) return;
  const uint32_t others = PeerMaskExcept(playerIndex);
  WriteAvatarAnnouncement(sender->BeginMessage(*this, others),
                          AnnouncementOf(*entry->avatar, true));
  sender->SendMessage();
  if (entry->avatar->GetWeapon().currentType != 0) entry->avatar->SendWeaponChange(others);
}

void AvatarManager::SendAllAvatarsTo(uint32_t peerMask) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  for (int32_t i = 0; i < count_; ++i) {
    NetAvatar* avatar = active_[i]->avatar;
    if (avatar == nullptr) continue;
    const uint32_t mask = peerMask & PeerMaskExcept(avatar->GetOwnerIndex());
    if (mask == 0) continue;
    WriteAvatarAnnouncement(sender->BeginMessage(*this, mask), AnnouncementOf(*avatar, true));
    sender->SendMessage();
  }
}

void OnNetPlayerRemoved(int32_t playerIndex) {
  if (NetClock* clock = GetNetClock()) clock->ForgetPeer(playerIndex);
  AvatarManager* manager = GetAvatarManager();
  if (manager == nullptr) return;
  if (ServerAvatar* entry = manager->FindByPlayerIndex(playerIndex)) {
    manager->RemoveAvatar(entry->netId, true);
  }
}

void AvatarManager::PrepareAvatarPool() {
  if (gAvatarFactory.prepare != nullptr) gAvatarFactory.prepare();
  if (freeCount_ >= 0) return;
  for (int i = 0; i < kMaxAvatars; ++i) free_[i] = &pool_[kMaxAvatars - 1 - i];
  freeCount_ = kMaxAvatars;
}


ServerAvatar* AvatarManager::AddAvatar(uint32_t netId, const char* name, int32_t team) {
  PrepareAvatarPool();
  if ((netId >> 24) >= static_cast<uint32_t>(kMaxAvatars)) return nullptr;
  if (freeCount_ == 0 || count_ >= kMaxAvatars || FindByNetId(netId) != nullptr) return nullptr;
  ServerAvatar* avatar = free_[--freeCount_];
  // A pooled object still holds the last player's bytes: rights must not pass on.
  *avatar = ServerAvatar{};
  avatar->netId = netId;
  avatar->joinSerial = ++gAvatarJoins;
  if (name != nullptr) {
    std::strncpy(avatar->nameWithoutAvatar, name, ServerAvatar::kNameSize - 1);
    avatar->nameWithoutAvatar[ServerAvatar::kNameSize - 1] = '\0';
  }
  avatar->team = team;
  active_[count_++] = avatar;
  return avatar;
}

void AvatarManager::Remove(int32_t joinIndex) {
  ServerAvatar* avatar = active_[joinIndex];
  for (int32_t i = joinIndex; i + 1 < count_; ++i) active_[i] = active_[i + 1];
  active_[--count_] = nullptr;
  free_[freeCount_++] = avatar;
  NetAvatar* gone = avatar->avatar;
  avatar->avatar = nullptr;
  ReleaseAvatar(gone);
  // The slots close up: each avatar's slot is its place in join order.
  for (int32_t i = joinIndex; i < count_; ++i) {
    if (active_[i]->avatar != nullptr) active_[i]->avatar->SetSlotIndex(i);
  }
}

void AvatarManager::RemoveByNetId(uint32_t netId) {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->netId == netId) {
      Remove(i);
      return;
    }
  }
}

void AvatarManager::RemoveByPlayerIndex(int32_t playerIndex) {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->PlayerIndex() == playerIndex) {
      Remove(i);
      return;
    }
  }
}

void AvatarManager::Reset() {
  pendingCount_ = 0;
  while (count_ > 0) Remove(count_ - 1);
}

ServerAvatar* AvatarManager::FindByPlayerIndex(int32_t playerIndex) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->PlayerIndex() == playerIndex) return active_[i];
  }
  return nullptr;
}

ServerAvatar* AvatarManager::FindByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->IsNamed(name)) return active_[i];
  }
  return nullptr;
}

ServerAvatar* AvatarManager::FindByNetId(uint32_t netId) const {
  for (int32_t i = 0; i < count_; ++i) {
    if (active_[i]->netId == netId) return active_[i];
  }
  return nullptr;
}

PlayerInterface* AvatarManager::FindPlayerByNetId(uint32_t netId) const {
  for (int32_t slot = 0; slot < count_; ++slot) {
    if (active_[slot]->netId != netId) continue;
    CGameObject* object = SceneRoot::GetPlayerObject(slot);
    return object != nullptr ? object->AsPlayerInterface() : nullptr;
  }
  return nullptr;
}

ServerAvatar* AvatarManager::FindByJoin(uint32_t netId, uint32_t joinSerial) const {
  ServerAvatar* avatar = FindByNetId(netId);
  return avatar != nullptr && avatar->joinSerial == joinSerial ? avatar : nullptr;
}

ServerAvatar* AvatarManager::At(int32_t joinIndex) const {
  return joinIndex >= 0 && joinIndex < count_ ? active_[joinIndex] : nullptr;
}
