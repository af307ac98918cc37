#pragma once

#include <cstdint>

#include "online/links/comm_module.h"

// Modem comm ("TAPI"): dials or answers a data-modem call through the host's telephony
// provider (host/telephony.h) and hands the call's data channel to an inner serial record,
// which carries the packets. On Linux there are no line devices: construct answers none.

// Modem states.
constexpr int32_t kCommModemStarting = 0;
constexpr int32_t kCommModemNoTelephony = 1;
constexpr int32_t kCommModemReady = 2;
constexpr int32_t kCommModemDialing = 3;
constexpr int32_t kCommModemWaiting = 4;
constexpr int32_t kCommModemConnected = 5;
constexpr int32_t kCommModemRedialing = 6;
constexpr int32_t kCommModemWaitingAgain = 7;
constexpr int32_t kCommModemFailed = 8;
constexpr int32_t kCommModemShuttingDown = 9;

CommModule* CommModemConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);

// resolve with a chosen separator between the line names of "localhost" (the record's resolve
// operation uses a tab).
int32_t CommModemResolve(CommModule* module, const char* name, char* buffer, int32_t size,
                         char separator);

int32_t CommModemState(CommModule* module);
// Waits (in real time, at most `seconds`) until the telephony thread has handled every
// message posted so far; false when it did not in time.
bool CommModemSettle(CommModule* module, double seconds);
