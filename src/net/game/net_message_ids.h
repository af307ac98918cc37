#pragma once

#include <cstdint>

#include "net/objects/net_object.h"

// The program's message ids: each starts a range that runs to the next one. The families
// register through this table at start-up; a family that is not built yet has the refusing
// handler. Ids 15 (administrator commands) and 147 (chat) belong to families of the server
// application, which registers them itself.
struct NetMessageId {
  uint32_t id;
  const char* family;
  // Null: registered by the server application.
  NetMessageHandler handler;
};

constexpr int kNetMessageIdCount = 26;
extern const NetMessageId kNetMessageIds[kNetMessageIdCount];

constexpr uint32_t kNetMessageIdAdminCommands = 15;
constexpr uint32_t kNetMessageIdChat = 147;

// Registers every id of the table that has a handler here (all but 15 and 147).
void RegisterNetMessageIds();

// The refusing handler of a family that is not built yet: it cannot know the body's length,
// so it sets the stream's read error, which ends the packet.
void RefuseUnbuiltFamily(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);

// The marked-player mode's id has no networked object: a message (a 2-bit code, and a net id
// for code 0) is read and dropped.
void DropMarkedPlayerMessage(uint8_t sender, BitStream* stream, NetObject* target, bool relayed);
