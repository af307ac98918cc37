#pragma once

#include <cstdint>

#include "net/game/net_family.h"

class NetAvatar;

// A player's identity as the other players see it (family 16): class value, team, name and
// uniform. Replicated in the per-tick updates and sent as messages when they change; a console
// changes its own team, class or uniform with it, and the server passes the change on.
class NetPlayerInfo : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 16;
  // The field bits: the dirty mask, the change flags of the messages and the wire order.
  static constexpr uint32_t kClassBit = 0x1;
  static constexpr uint32_t kTeamBit = 0x2;
  static constexpr uint32_t kNameBit = 0x4;
  static constexpr uint32_t kUniformBit = 0x8;
  static constexpr uint32_t kAllBits = 0xF;
  static constexpr int kClassBits = 4;
  static constexpr int kTeamBits = 2;
  // Read into 16 bytes: at most 15 characters.
  static constexpr int kNameSize = 16;

  explicit NetPlayerInfo(uint32_t netId);
  void BindOwner(NetAvatar* owner) { owner_ = owner; }
  NetAvatar* Owner() const { return owner_; }

  uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool flag) override;
  // One message to every peer but the avatar's owner, with the fields of the changed bits.
  void SendToOthers(uint32_t changed, bool teamChange, bool looks);
  static void OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

 private:
  void WriteFields(BitStream& stream, uint32_t bits, bool teamChange, bool looks, bool name);
  NetAvatar* owner_ = nullptr;
};
