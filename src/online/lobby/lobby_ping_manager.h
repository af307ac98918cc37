#pragma once

#include <cstdint>

#include "online/services/proto_ping.h"

// The lobby's ping manager: round trips to the addresses that its users ask about, paced at
// one ping per 100 ms, each kept fresh while it is asked for and dropped when it is not.
// One per program, counted by users. Main thread only.

struct LobbyPing;

// An entry's answer: the result and the time on success; a null result and 0 on failure.
using LobbyPingCallbackFn = void (*)(LobbyPing* manager, const char* addressText,
                                     const PingResponseRecord* result, int32_t time, void* userData);
// Answers to numeric (server) pings.
using LobbyPingServerFn = void (*)(LobbyPing* manager, const PingResponseRecord* result, int32_t time,
                                   void* userData);

// Status bits of an entry.
constexpr uint16_t kLobbyPingPending = 0x8000;
constexpr uint16_t kLobbyPingSent = 0x4000;
constexpr uint16_t kLobbyPingFailed = 0x2000;
constexpr uint16_t kLobbyPingTimeMask = 0x0FFF;

struct LobbyPingEntry {
  char addressText[64];  // empty: a free entry
  uint16_t status;
  // Seconds of the manager's counter. Kept wider than a byte so that ages past 255 seconds
  // (a long level load between updates) do not wrap.
  uint32_t stampSecond;
  uint32_t usedSecond;
  LobbyPingCallbackFn callback;
  void* userData;
};

struct LobbyPing {
  uint32_t memGroup;
  int32_t users;
  int32_t maxEntries;
  int32_t count;
  uint32_t seconds;
  uint32_t lastSecondTick;
  uint32_t lastPingTick;
  LobbyPingServerFn serverCallback;
  void* serverUserData;
  ProtoPingState* ping;
  LobbyPingEntry* entries;
};

constexpr uint32_t kLobbyPingMarkSeconds = 255;
constexpr uint32_t kLobbyPingUseWindow = 60;
constexpr uint32_t kLobbyPingPaceMs = 100;

LobbyPing* LobbyPingCreate(int32_t maximumEntries);
void LobbyPingDestroy(LobbyPing* manager);
// The round trip in ms, -1 while unknown, -2 when the ping failed.
int32_t LobbyPingGet(LobbyPing* manager, const char* addressText, LobbyPingCallbackFn callback,
                     void* userData);
int32_t LobbyPingForget(LobbyPing* manager, const char* addressText);
// What LobbyPingGet would answer, without making an entry or counting a use; an address that
// holds no entry (never asked, forgotten, or evicted for another) gives kLobbyPingGone. Lets a
// caller that waits on an address learn that its entry went.
constexpr int32_t kLobbyPingGone = -3;
int32_t LobbyPingPeek(const LobbyPing* manager, const char* addressText);
// 0 when the ping went out; -1 when the ping module refused it (all its records pending),
// in which case no answer comes and the caller asks again later.
int32_t LobbyPingServer(LobbyPing* manager, uint32_t address, LobbyPingServerFn callback, void* userData);
// Drops the server callback when it was installed with this user data (its owner goes while
// the shared manager stays).
void LobbyPingServerCancel(LobbyPing* manager, const void* userData);
void LobbyPingUpdate(LobbyPing* manager);
void LobbyPingRefreshAll(LobbyPing* manager);
// Null cancels every entry's callback.
void LobbyPingCancel(LobbyPing* manager, const char* addressText);
