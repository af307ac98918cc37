#include "net/game/join_handshake.h"

#include "net/game/avatar_manager.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_manager.h"
#include "net/wire/bit_stream.h"

namespace {

constexpr int kStageBits = 4;  // the ranged int 0-12
constexpr int kRoundSettingsConsoleBits = 4;
constexpr int kRoundSettingsByteBits = 8;

// The limiter's budget of each stage the server answers; false for the others.
bool StageBudget(int32_t stage, RelayFamily* family) {
  switch (stage) {
    case kJoinStageAvatars:
      *family = RelayFamily::kJoinAvatars;
      return true;
    case kJoinStageAttach:
      *family = RelayFamily::kJoinAttach;
      return true;
    case kJoinStageSnapshot:
      *family = RelayFamily::kJoinSnapshot;
      return true;
    case kJoinStageNames:
      *family = RelayFamily::kJoinNames;
      return true;
    case kJoinStageLevelCode:
      *family = RelayFamily::kJoinLevelCode;
      return true;
    case kJoinStageAnnounce:
      *family = RelayFamily::kJoinAnnounce;
      return true;
    default:
      return false;
  }
}

// Stage 3: the sender's avatar among the level's objects, or the refusal when it has none
// (yet): a stage-3 request may come before the console's announcement.
void AttachOrRefuse(int32_t sender) {
  AvatarManager* manager = GetAvatarManager();
  ServerAvatar* entry = manager != nullptr ? manager->FindByPlayerIndex(sender) : nullptr;
  if (entry == nullptr) {
    const NetGameServices& services = GetNetGameServices();
    if (services.refuseJoin != nullptr) services.refuseJoin(sender);
    return;
  }
  if (entry->avatar != nullptr) entry->avatar->AttachToScene();
}

// Stage 11: the sender's own avatar, never another's, once per avatar: a second announcement
// would give every other console a create of an avatar it has.
void AnnounceOnce(int32_t sender) {
  AvatarManager* manager = GetAvatarManager();
  ServerAvatar* entry = manager != nullptr ? manager->FindByPlayerIndex(sender) : nullptr;
  if (entry == nullptr || entry->announced != 0) return;
  manager->AnnounceAvatar(sender);
  entry->announced = 1;
}

void AnswerStage(NetJoinHandshake& handshake, int32_t stage, int32_t sender) {
  const NetGameServices& services = GetNetGameServices();
  switch (stage) {
    case kJoinStageAvatars:
      if (AvatarManager* manager = GetAvatarManager()) manager->SendAllAvatarsTo(PeerMaskOf(sender));
      break;
    case kJoinStageAttach:
      AttachOrRefuse(sender);
      break;
    case kJoinStageSnapshot:
      if (NetGameEvents* events = GetNetGameEvents()) events->SendSnapshot(sender);
      break;
    case kJoinStageNames:
      if (services.sendPlayerNames != nullptr) services.sendPlayerNames(sender);
      break;
    case kJoinStageLevelCode:
      if (services.sendLevelCode != nullptr) services.sendLevelCode(sender);
      break;
    case kJoinStageAnnounce:
      AnnounceOnce(sender);
      break;
    default:
      return;
  }
  // The acknowledgement follows what it acknowledges on the same reliable channel.
  const int32_t ack = JoinStageAcknowledgement(stage);
  if (ack >= 0) handshake.SendStage(ack, PeerMaskOf(sender));
}

}  // namespace

int32_t JoinStageAcknowledgement(int32_t stage) {
  switch (stage) {
    case kJoinStageAvatars:
      return kJoinStageAvatarsDone;
    case kJoinStageSnapshot:
      return kJoinStageSnapshotDone;
    case kJoinStageNames:
      return kJoinStageNamesDone;
    case kJoinStageLevelCode:
      return kJoinStageLevelCodeDone;
    case kJoinStageAnnounce:
      return kJoinStageAnnounced;
    default:
      return -1;
  }
}

void NetJoinHandshake::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  int32_t kind = 0;
  if (!stream->ReadRangedInt(kind, kJoinKindStage, kJoinLastKind)) return;
  if (kind == kJoinKindRoundSettings) {
    // The round settings are not a player's to set.
    stream->ReadBits(kRoundSettingsConsoleBits);
    stream->ReadBits(kRoundSettingsByteBits);
    stream->ReadBits(kRoundSettingsByteBits);
    return;
  }
  int32_t stage = 0;
  const bool stageWhole = stream->GetBitsLeft() >= kStageBits;
  if (!stream->ReadRangedInt(stage, 0, kJoinLastStage)) {
    // 13-15 name no stage: the read fails and the packet ends, as at a cut message.
    if (stageWhole) ++GetJoinChannelCounters().stagesRefused;
    return;
  }
  auto* handshake = dynamic_cast<NetJoinHandshake*>(target);
  if (handshake == nullptr) return;
  RelayFamily family;
  if (!StageBudget(stage, &family)) return;
  // Every answer fills the sender's reliable channel (a stage-2 or stage-6 answer with up to
  // 32 messages): a console repeating a stage is answered once a second.
  if (!GetSessionManager().Limiter().Allow(sender, family)) return;
  AnswerStage(*handshake, stage, sender);
}

void NetJoinHandshake::SendStage(int32_t stage, uint32_t peerMask) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr || peerMask == 0) return;
  BitStream& s = sender->BeginMessage(*this, peerMask);
  s.WriteRangedInt(kJoinKindStage, kJoinKindStage, kJoinLastKind);
  s.WriteRangedInt(stage, 0, kJoinLastStage);
  sender->SendMessage();
}
