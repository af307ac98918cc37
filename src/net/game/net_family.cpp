#include "net/game/net_family.h"

#include <bitset>

#include "net/objects/net_id_registry.h"

namespace {

// The families whose handler this process registered through a first construction.
std::bitset<512> gFamilyRegistered;

}  // namespace

uint32_t RegisterFamilyOnce(uint32_t familyId, NetMessageHandler handler) {
  if (handler != nullptr && familyId < gFamilyRegistered.size() && !gFamilyRegistered[familyId]) {
    // A registration made at start-up stays: the registry keeps an id's first handler.
    RegisterNetMessageHandler(familyId, handler);
    gFamilyRegistered.set(familyId);
  }
  return familyId;
}

NetFamilyObject::NetFamilyObject(const NetObjectParams& params, uint32_t familyId, uint8_t owner,
                                 NetMessageHandler handler, uint32_t requiredLevel,
                                 uint32_t initialMask)
    : NetObject(params, RegisterFamilyOnce(familyId, handler), initialMask, owner),
      familyId_(familyId),
      handler_(handler),
      requiredLevel_(requiredLevel) {}

NetFamilyObject::NetFamilyObject(const NetObjectParams& params, uint32_t familyId, GivenNetId id,
                                 NetMessageHandler handler, uint32_t requiredLevel,
                                 uint32_t initialMask)
    : NetObject(params, (RegisterFamilyOnce(familyId, handler), id), initialMask),
      familyId_(familyId),
      handler_(handler),
      requiredLevel_(requiredLevel) {}

NetMessageHandler NetFamilyObject::GetHandler() {
  // A family whose handler the server application registers is found through its id.
  return handler_ != nullptr ? handler_ : FindHandler(familyId_);
}
