#include "net/game/join_handshake.h"

#include "net/game/avatar_manager.h"
#include "net/game/join_snapshot.h"
#include "net/game/net_avatar.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/game/round_end_broadcast.h"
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

ServerAvatar* SendersAvatar(int32_t sender) {
  AvatarManager* manager = GetAvatarManager();
  return manager != nullptr ? manager->FindByPlayerIndex(sender) : nullptr;
}

// The answer of a stage; `allowed`: the sender's budget of the stage covers a repeatable
// answer. What happens once per avatar (the attach, the announcement with its acknowledgement)
// is never held back: a console that asked too early (before its announcement) and asks again
// at once would otherwise never be attached or announced, and waits for an acknowledgement.
void AnswerStage(NetJoinHandshake& handshake, int32_t stage, int32_t sender, bool allowed) {
  const NetGameServices& services = GetNetGameServices();
  switch (stage) {
    case kJoinStageAvatars:
      if (!allowed) return;
      if (AvatarManager* manager = GetAvatarManager()) manager->SendAllAvatarsTo(PeerMaskOf(sender));
      break;
    case kJoinStageAttach: {
      // The sender's avatar among the level's objects; the refusal when it has none (yet).
      ServerAvatar* entry = SendersAvatar(sender);
      if (entry != nullptr) {
        if (entry->avatar != nullptr) entry->avatar->AttachToScene();
      } else if (allowed && services.refuseJoin != nullptr) {
        services.refuseJoin(sender);
      }
      return;
    }
    case kJoinStageSnapshot:
      if (!allowed) return;
      if (NetGameEvents* events = GetNetGameEvents()) events->SendSnapshot(sender);
      // A joiner during the round end's delay learns that the round ended, after the round.
      RoundEndBroadcast::TellJoiner(sender);
      break;
    case kJoinStageNames:
      if (!allowed) return;
      if (services.sendPlayerNames != nullptr) services.sendPlayerNames(sender);
      break;
    case kJoinStageLevelCode:
      if (!allowed) return;
      if (services.sendLevelCode != nullptr) services.sendLevelCode(sender);
      break;
    case kJoinStageAnnounce: {
      // The sender's own avatar, never another's, and once: a second announcement would give
      // every other console a create of an avatar it has. A repeat gets the acknowledgement.
      ServerAvatar* entry = SendersAvatar(sender);
      if (entry != nullptr && entry->announced == 0) {
        GetAvatarManager()->AnnounceAvatar(sender);
        entry->announced = 1;
      } else if (!allowed) {
        return;
      }
      break;
    }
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
  const bool allowed = GetSessionManager().Limiter().Allow(sender, family);
  AnswerStage(*handshake, stage, sender, allowed);
}

void NetJoinHandshake::SendStage(int32_t stage, uint32_t peerMask) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr || peerMask == 0) return;
  BitStream& s = sender->BeginMessage(*this, peerMask);
  s.WriteRangedInt(kJoinKindStage, kJoinKindStage, kJoinLastKind);
  s.WriteRangedInt(stage, 0, kJoinLastStage);
  sender->SendMessage();
}
