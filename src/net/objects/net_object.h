#pragma once

#include <cstdint>

class BitStream;
class NetObject;

// The handler of a message id: (sender player index, stream at the message body, the live
// object the message names or null, relayed, always false here). Bodies carry no length: a
// handler reads its whole message also when the target is null, and then changes nothing. A
// handler that cannot read its message sets the stream's read error, which ends the packet.
using NetMessageHandler = void (*)(uint8_t sender, BitStream* stream, NetObject* target,
                                   bool relayed);

// A net id: (owner player index << 24) | serial. Owner 255: the server or nobody.
constexpr uint32_t MakeNetId(uint32_t owner, uint32_t serial) { return (owner << 24) | serial; }
constexpr uint32_t NetIdOwner(uint32_t netId) { return netId >> 24; }
constexpr uint32_t NetIdSerial(uint32_t netId) { return netId & 0xFFFFFF; }
constexpr uint8_t kNetOwnerNobody = 255;
// No id could be given: the object is not replicated.
constexpr uint32_t kNoNetId = 0xFFFFFFFF;

// The priority bytes every networked class passes to its constructor, in this order.
struct NetObjectParams {
  uint8_t basePriority = 0;
  uint8_t priorityStep = 0;
  // Carried for the classes; the network core does not use it.
  uint8_t spare = 0;
  uint8_t lossPriorityStep = 0;
};

// A net id taken from a message (the side that creates an object because a message named it).
struct GivenNetId {
  uint32_t value;
};

// The base of everything that crosses the network: replicated objects, session singletons and
// pure message classes. While the network is active, construction registers the object with
// the session manager and destruction takes it out of every list again.
class NetObject {
 public:
  // A fresh id from the class's range, owned by the session's local player index (255 while
  // there is no session info).
  NetObject(const NetObjectParams& params, uint32_t classId, uint32_t initialMask);
  // A fresh id with the given owner.
  NetObject(const NetObjectParams& params, uint32_t classId, uint32_t initialMask, uint8_t owner);
  // The id a message named. Refused (not registered) while an object with that id is live.
  NetObject(const NetObjectParams& params, GivenNetId id, uint32_t initialMask);
  NetObject(const NetObject&) = delete;
  NetObject& operator=(const NetObject&) = delete;
  virtual ~NetObject();

  // Writes the state bits the pending mask selects for one peer; the mask of what it wrote.
  virtual uint32_t PackUpdate(uint8_t peerIndex, BitStream& stream, uint32_t pending, bool flag);
  // Three hooks no class gives a body; the network core never calls them.
  virtual void UnusedHookA(uint32_t, uint32_t, uint32_t) {}
  virtual void UnusedHookB(uint32_t) {}
  virtual void UnusedHookC(uint32_t, uint32_t) {}
  virtual uint32_t RemoveSentBits(uint32_t pending, uint32_t written) { return pending ^ written; }
  virtual uint32_t MergeDirtyMask(uint32_t pending, uint32_t dirty) { return pending | dirty; }
  virtual bool IsMaskEmpty(uint32_t pending) { return pending == 0; }
  virtual void ClearDirtyMask() { dirtyMask = 0; }
  // The connection level a peer must have reached before the object is packed for it.
  virtual uint32_t GetRequiredLevel() { return 0xFFFFFFFF; }
  virtual uint32_t ResetDirtyMask() { return 0; }
  virtual NetMessageHandler GetHandler() { return nullptr; }
  virtual void AddBytesSent(uint32_t) {}
  virtual void AddBytesReceived(uint32_t) {}
  virtual void OnUpdateDeferred() {}
  virtual void OnUpdatesSent() {}

  uint32_t NetId() const { return netId; }
  uint32_t InitialMask() const { return initialMask; }
  // Made on this side with a fresh id (not named by a peer's message).
  bool MadeHere() const { return madeHere_; }
  // In the session manager's lists and the in-use table.
  bool IsRegistered() const { return registered_; }
  // The session manager forgot every object (the network was torn down).
  void ForgetRegistration() { registered_ = false; }

  uint32_t dirtyMask = 0;
  uint8_t basePriority;
  uint8_t priorityStep;
  uint8_t spare;
  uint8_t lossPriorityStep;
  uint32_t netId;
  uint32_t initialMask;

 private:
  void Register();

  bool madeHere_ = false;
  bool registered_ = false;
};

// The network active flag: set while the network's singletons exist. Objects register and
// unregister only while it is set.
bool IsNetworkActive();
// The session info's local player index; 255 while there is none.
uint8_t NetLocalPlayerIndex();
void SetNetLocalPlayerIndex(uint8_t index);

// The lists a registered object is kept in: the session's, which lie above the objects and
// pass themselves in when they start the network's object side.
class NetObjectLists {
 public:
  virtual ~NetObjectLists() = default;
  // False (nothing changed) when the object cannot be listed.
  virtual bool RegisterObject(NetObject* object, uint32_t initialMask, uint8_t priority) = 0;
  virtual void UnregisterObject(NetObject* object) = 0;
  // Every object is forgotten (none is told to unregister later).
  virtual void ForgetObjects() = 0;
};

// Starts the network's object side over those lists: the in-use table, then the active flag.
// False (and the network stays inactive) when the table's memory cannot be had.
bool StartNetworkObjects(NetObjectLists& lists);
// Clears the flag, has the lists forget every registered object and frees the in-use table.
void StopNetworkObjects();

// The live object with that id, or null.
NetObject* LookupNetObject(uint32_t netId);

// Objects that stayed unreplicated because no id could be given or their given id was live.
uint32_t UnreplicatedNetObjects();
