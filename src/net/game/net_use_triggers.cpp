/*
 * Decides on the server who may use two kinds of script trigger, and tells the peers. A request
 * arrives as a 2-bit code and a player id, is checked against the sender's living avatar, and is
 * then granted, queued or counted in refused_ without an answer. The pick-up trigger remembers its
 * last grantee, who alone may ask for it back; the reactivating trigger keeps a first-come queue
 * that ServeNext works through. Players are stored as id plus join serial, so that someone who
 * left is not confused with a later player under the same id.
 */
#include "net/game/net_use_triggers.h"

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_objectives.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"
#include "player/player.h"

namespace {

void SendUseCode(NetObject& object, uint32_t code, uint32_t playerId) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  // The mask leaves out nobody, so the player concerned hears it along with the others.
  BitStream& s = sender->BeginMessage(object, PeerMaskExcept(kNetOwnerNobody));
  s.WriteBits(code, 2);
  s.WriteNetId(playerId);
  sender->SendMessage();
}

// The join of the avatar under that id; 0 for none.
uint32_t JoinOf(uint32_t playerId) {
  AvatarManager* avatars = GetAvatarManager();
  const ServerAvatar* entry = avatars != nullptr ? avatars->FindByNetId(playerId) : nullptr;
  return entry != nullptr ? entry->joinSerial : 0;
}

// Without an avatar manager everyone counts as gone.
bool StillJoined(uint32_t playerId, uint32_t join) {
  AvatarManager* avatars = GetAvatarManager();
  return avatars != nullptr && avatars->FindByJoin(playerId, join) != nullptr;
}

// Both families read the same two fields; false when the stream ended.
bool ReadUseMessage(BitStream* stream, uint32_t* code, uint32_t* playerId) {
  if (stream == nullptr) return false;
  *code = stream->ReadBits(2);
  // Same order as SendUseCode writes. The outputs may already be changed when this returns false,
  // so callers must not use them then.
  return stream->ReadNetId(*playerId) && !stream->HasReadError();
}

}  // namespace

// --- the pick-up trigger -----------------------------------------------------------------------

NetBazookaTrigger::NetBazookaTrigger(ScriptObject* object)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetBazookaTrigger::OnMessage, kFamilyLevelPlaying),
      BazookaTrigger(object) {}

void NetBazookaTrigger::SendUsedBy(uint32_t playerId) { SendUseCode(*this, kUsedBy, playerId); }
// The id field is sent as 0 because the message has the same two fields whatever its code.
void NetBazookaTrigger::SendActivated() { SendUseCode(*this, kActivated, 0); }

// No grantee is recorded for a use on this machine, unlike one granted in OnUseRequest.
void NetBazookaTrigger::OnPlayerUse(CPlayer& player) {
  BazookaTrigger::OnPlayerUse(player);
  SendUsedBy(NetIdOfPlayerObject(&player));
}

void NetBazookaTrigger::FrameUpdate(float ticks) {
  BazookaTrigger::FrameUpdate(ticks);
  // 0 means no grant is outstanding, and then no time is counted.
  if (granteeId_ == 0) return;
  // With a respawn time of 600 ticks and a grantee who leaves at 200, the trigger comes back at
  // 600. If he is still joined, it waits for his request.
  sinceGrant_ += ticks;
  // Else nobody could ever bring it back.
  if (!Active() && sinceGrant_ >= RespawnTicks() && !StillJoined(granteeId_, granteeJoin_)) {
    granteeId_ = 0;
    Activate();
    SendActivated();
  }
}

void NetBazookaTrigger::OnUseRequest(uint8_t sender, uint32_t playerId) {
  // The first valid request wins: it deactivates the trigger, so a second one in the same frame is
  // refused here.
  if (SendersLivingAvatar(sender, playerId) == nullptr || !Active()) {
    ++refused_;
    return;
  }
  Deactivate();
  granteeId_ = playerId;
  // The join is noted now, while the avatar is known to exist; both ways back compare against it.
  granteeJoin_ = JoinOf(playerId);
  sinceGrant_ = 0.0f;
  SendUsedBy(playerId);
}

void NetBazookaTrigger::OnActivationRequest(uint8_t sender, uint32_t playerId) {
  // The grantee must be alive, in the same join as at the grant, and past the respawn time, so a
  // console cannot bring the trigger back early.
  if (SendersLivingAvatar(sender, playerId) == nullptr || Active() || granteeId_ == 0 ||
      playerId != granteeId_ || !StillJoined(playerId, granteeJoin_) ||
      sinceGrant_ < RespawnTicks()) {
    ++refused_;
    return;
  }
  // Cleared so that a repeated request is refused and FrameUpdate stops counting.
  granteeId_ = 0;
  Activate();
  SendActivated();
}

void NetBazookaTrigger::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  uint32_t code = 0;
  uint32_t id = 0;
  if (!ReadUseMessage(stream, &code, &id)) return;
  auto* trigger = dynamic_cast<NetBazookaTrigger*>(target);
  // Codes 2 and 3 are the server's.
  if (trigger == nullptr) return;
  if (code == kUseRequest) trigger->OnUseRequest(sender, id);
  if (code == kActivationRequest) trigger->OnActivationRequest(sender, id);
}

// --- the reactivating trigger ------------------------------------------------------------------

NetReactivatingTrigger::NetReactivatingTrigger(ScriptObject* object)
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody,
                      &NetReactivatingTrigger::OnMessage, kFamilyLevelPlaying),
      CReactivatingTrigger(object) {}

void NetReactivatingTrigger::SendGrant(uint32_t playerId) { SendUseCode(*this, kGranted, playerId); }

void NetReactivatingTrigger::RequestUse() {
  // Turned off before anything is sent or posted, so that requests from now on join the queue.
  SetActiveFlag(false);
  SendGrant(NetIdOfPlayerObject(User()));
  Node_PostCode(GetReceiver(), kTimerEvent);
}

void NetReactivatingTrigger::AddWaiting(CPlayer* player) {
  const uint32_t id = NetIdOfPlayerObject(player);
  // An id of 0 means the player has no network id, and he could never be granted a turn.
  if (id != 0) AddWaitingId(id);
}

void NetReactivatingTrigger::RemoveWaiting(CPlayer* player) {
  RemoveWaitingId(NetIdOfPlayerObject(player));
}

void NetReactivatingTrigger::DropLeavers() {
  int32_t kept = 0;
  for (int32_t i = 0; i < waitingIdCount_; ++i) {
    if (!StillJoined(waitingIds_[i], waitingJoins_[i])) continue;
    // Packs the list in place and keeps its order: A, B, C without B becomes A, C, 0 with a count
    // of 2. kept never passes i, so no unread entry is overwritten.
    waitingIds_[kept] = waitingIds_[i];
    waitingJoins_[kept] = waitingJoins_[i];
    ++kept;
  }
  for (int32_t i = kept; i < waitingIdCount_; ++i) {
    waitingIds_[i] = 0;
    waitingJoins_[i] = 0;
  }
  waitingIdCount_ = kept;
}

bool NetReactivatingTrigger::AddWaitingId(uint32_t playerId) {
  // Done first, since it can free a place and removes an old entry left under a reused id.
  DropLeavers();
  for (int32_t i = 0; i < waitingIdCount_; ++i) {
    if (waitingIds_[i] == playerId) return false;
  }
  // False means either already waiting or full; OnUseRequest tells the two apart itself.
  if (waitingIdCount_ >= kWaitingCapacity) return false;
  waitingIds_[waitingIdCount_] = playerId;
  waitingJoins_[waitingIdCount_] = JoinOf(playerId);
  ++waitingIdCount_;
  return true;
}

void NetReactivatingTrigger::RemoveWaitingId(uint32_t playerId) {
  for (int32_t i = 0; i < waitingIdCount_; ++i) {
    if (waitingIds_[i] != playerId) continue;
    // Shifts the rest down instead of swapping in the last entry, because the order is the order
    // of turns.
    for (int32_t j = i + 1; j < waitingIdCount_; ++j) {
      waitingIds_[j - 1] = waitingIds_[j];
      waitingJoins_[j - 1] = waitingJoins_[j];
    }
    --waitingIdCount_;
    waitingIds_[waitingIdCount_] = 0;
    waitingJoins_[waitingIdCount_] = 0;
    return;
  }
}

void NetReactivatingTrigger::ServeNext() {
  DropLeavers();
  while (waitingIdCount_ > 0) {
    const uint32_t id = waitingIds_[0];
    // Removed before the check, so each pass shortens the queue and the loop ends. The id was
    // copied first because this shifts the array.
    RemoveWaitingId(id);
    // A dead player's turn passes to the next.
    AvatarManager* avatars = GetAvatarManager();
    ServerAvatar* entry = avatars != nullptr ? avatars->FindByNetId(id) : nullptr;
    // There is no request here, so the id's own owner stands in for the sender.
    if (entry == nullptr || SendersLivingAvatar(static_cast<uint8_t>(NetIdOwner(id)), id) ==
                                nullptr) {
      continue;
    }
    SetActiveFlag(false);
    SendGrant(id);
    // The server has no player of its own: it only gives up its use for the delay.
    Node_PostCode(GetReceiver(), kGiveUpUseCode);
    // One grant per call: the trigger is now inactive and the others keep their places. If nobody
    // qualifies, the active flag is not touched.
    return;
  }
}

void NetReactivatingTrigger::OnUseRequest(uint8_t sender, uint32_t playerId) {
  if (SendersLivingAvatar(sender, playerId) == nullptr) {
    ++refused_;
    return;
  }
  if (!Active()) {
    DropLeavers();
    bool present = false;
    for (int32_t i = 0; i < waitingIdCount_; ++i) present = present || waitingIds_[i] == playerId;
    // A player who asks again while waiting keeps his place and is not counted as refused; only a
    // full queue counts.
    if (!present && !AddWaitingId(playerId)) ++refused_;
    return;
  }
  SetActiveFlag(false);
  SendGrant(playerId);
  Node_PostCode(GetReceiver(), kGiveUpUseCode);
}

void NetReactivatingTrigger::OnLeft(uint8_t sender, uint32_t playerId) {
  // No living avatar is needed, so a dead player can still leave the queue, but nobody can remove
  // another player's entry.
  if (NetIdOwner(playerId) != sender) {
    ++refused_;
    return;
  }
  RemoveWaitingId(playerId);
}

void NetReactivatingTrigger::OnMessage(uint8_t sender, BitStream* stream, NetObject* target,
                                       bool) {
  uint32_t code = 0;
  uint32_t id = 0;
  if (!ReadUseMessage(stream, &code, &id)) return;
  auto* trigger = dynamic_cast<NetReactivatingTrigger*>(target);
  // Code 1 is the server's; 3 means nothing.
  if (trigger == nullptr) return;
  // Other codes fall through both tests and change nothing.
  if (code == kUseRequest) trigger->OnUseRequest(sender, id);
  if (code == kLeft) trigger->OnLeft(sender, id);
}
