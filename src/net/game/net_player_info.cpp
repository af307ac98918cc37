/*
 * Carries a player's class, team, name and uniform between peers. One writer lays out the fields
 * for both the tick update and the message, and the message handler reads them back in the same
 * order. A received change is read whole, checked for owner, allowed values and budget, then
 * applied to the bound avatar and passed on with the fields that survived. The values come from
 * the avatar at the moment of writing, so the avatar must be bound for them to mean anything.
 */
#include "net/game/net_player_info.h"

#include <cstring>

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_life_state.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"
#include "object/entity/damage_message.h"

namespace {

// Without an owner or its player the team is 0, so the field can still be written.
int32_t PlayerInfoTeam(NetAvatar* owner) {
  NetAvatarPlayer* player = owner != nullptr ? owner->AsPlayer() : nullptr;
  return player != nullptr ? player->GetTeam() : 0;
}

}  // namespace

NetPlayerInfo::NetPlayerInfo(uint32_t netId)
    : NetFamilyObject(kFamilyPriorityQuiet, kClassId, GivenNetId{netId}, &NetPlayerInfo::OnMessage,
                      kFamilyLevelPlaying) {}

void NetPlayerInfo::WriteFields(BitStream& s, uint32_t bits, bool teamChange, bool looks,
                                bool name) {
  // Each field follows its own presence bit, and an absent one still costs that bit. With bits 0x1
  // the stream gets a 1, four class bits and three zeros: 8 bits.
  if (s.WriteBool((bits & kClassBit) != 0)) {
    s.WriteBits(owner_ != nullptr ? owner_->GetClass() : 0u, kClassBits);
  }
  if (s.WriteBool((bits & kTeamBit) != 0)) {
    s.WriteBits(static_cast<uint32_t>(PlayerInfoTeam(owner_)), kTeamBits);
    s.WriteBool(teamChange);
  }
  // A withheld name is written as an absent field, which keeps the uniform's presence bit where
  // the reader expects it.
  if (s.WriteBool(name && (bits & kNameBit) != 0)) {
    NetAvatarPlayer* player = owner_ != nullptr ? owner_->AsPlayer() : nullptr;
    s.WriteString(player != nullptr ? player->GetName() : "");
  }
  if (s.WriteBool((bits & kUniformBit) != 0)) {
    s.WriteU32(owner_ != nullptr ? owner_->GetUniform() : 0u);
    s.WriteBool(looks);
  }
}

uint32_t NetPlayerInfo::PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool) {
  // The owner knows its own name.
  const bool owner = static_cast<uint32_t>(peerIndex) == NetIdOwner(NetId());
  WriteFields(stream, pending, false, true, !owner);
  // The name's bit is returned even when the name was withheld from the owner.
  return pending;
}

void NetPlayerInfo::SendToOthers(uint32_t changed, bool teamChange, bool looks) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& s = sender->BeginMessage(*this, PeerMaskExcept(static_cast<int32_t>(NetIdOwner(NetId()))));
  WriteFields(s, changed, teamChange, looks, true);
  sender->SendMessage();
}

void NetPlayerInfo::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  BitStream& s = *stream;
  uint32_t present = 0;
  uint32_t classValue = 0;
  uint32_t team = 0;
  bool teamChange = false;
  char name[kNameSize] = {};
  uint32_t uniform = 0;
  bool looks = false;
  if (s.ReadBool()) {
    present |= kClassBit;
    classValue = s.ReadBits(kClassBits);
  }
  if (s.ReadBool()) {
    present |= kTeamBit;
    team = s.ReadBits(kTeamBits);
    teamChange = s.ReadBool();
  }
  if (s.ReadBool()) {
    present |= kNameBit;
    s.ReadString(name, sizeof name);
  }
  if (s.ReadBool()) {
    present |= kUniformBit;
    uniform = s.ReadU32();
    looks = s.ReadBool();
  }
  // The target is judged only after every field is read, so a truncated message changes nothing.
  auto* info = dynamic_cast<NetPlayerInfo*>(target);
  if (s.HasReadError() || info == nullptr || info->owner_ == nullptr) return;
  // A console changes only its own player.
  if (!IsOwnedBy(*info, sender)) return;
  NetAvatar* avatar = info->owner_;
  // What the join would refuse is ignored here too.
  if ((present & kTeamBit) != 0 && !IsJoinTeamAllowed(team)) present &= ~kTeamBit;
  if ((present & kUniformBit) != 0 && !IsJoinUniformAllowed(uniform)) {
    present &= ~kUniformBit;
  }
  if ((present & kNameBit) != 0 && name[0] == '\0') present &= ~kNameBit;
  // Past the console's budget the change is neither applied nor relayed.
  if (present == 0 || !GetSessionManager().Limiter().Allow(sender, RelayFamily::kPlayerInfo)) {
    return;
  }

  if ((present & kClassBit) != 0) avatar->SetClass(classValue);
  if ((present & kTeamBit) != 0) {
    NetAvatarPlayer* player = avatar->AsPlayer();
    if (player != nullptr && static_cast<int32_t>(team) != player->GetTeam()) {
      // A team change kills the player where he stands, protection or not.
      avatar->ClearSpawnProtection();
      // The loss is one more than the current health: 80 gives -81, which goes past zero.
      avatar->AddHealth(-(player->GetHealth() + 1.0f));
      CDamageMessage noAttacker;
      avatar->GetLifeState().ReportDeath(noAttacker);
    }
    if (teamChange && GetNetGameServices().countDeath != nullptr) {
      GetNetGameServices().countDeath(avatar);
    }
  }
  if ((present & kNameBit) != 0) avatar->SetName(name);
  // The uniform is set before the team, and the looks flag is handed on once: through SetTeam when
  // a team came, else through ApplyLooks.
  if ((present & kTeamBit) != 0) {
    if ((present & kUniformBit) != 0) avatar->SetUniform(uniform);
    avatar->SetTeam(static_cast<int32_t>(team), looks);
  } else if ((present & kUniformBit) != 0) {
    avatar->SetUniform(uniform);
    avatar->ApplyLooks(looks);
  }
  // Refused fields have lost their bits by now, so the others receive just what was applied here.
  if (present != 0) info->SendToOthers(present, teamChange, looks);
}
