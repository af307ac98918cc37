#pragma once

#include <cstdint>

// The online library's front door: starts and stops the network layer and answers status
// questions by four-character selector. Main thread only.

// -1 when already started (or when the socket layer cannot start); else 0.
int32_t NetConnStartup(const char* arguments);
int32_t NetConnShutdown(uint32_t flags);
int32_t NetConnConnect();
int32_t NetConnDisconnect();
int32_t NetConnQuery();
// -1 before the start; else the socket layer's control for no particular socket.
int32_t NetConnControl(uint32_t selector, int32_t value, int32_t unused, void* pointer);
// Selectors 'open', 'addr', 'bbnd', 'conn', 'onln', 'macx' and 'type'.
int32_t NetConnStatus(uint32_t selector, void* buffer, int32_t length);
void NetConnSleep(int32_t milliseconds);

constexpr int kAdapterStatusSize = 240;
constexpr int kHardwareAddressSize = 6;
constexpr int kAdapterNumbers = 10;

// Adapter status into `status` (kAdapterStatusSize bytes; the first six are the hardware
// address). 0 when an adapter answered, -1 otherwise.
int32_t NetConnQueryMac(uint8_t* status);

// "$" and 12 lower-case hexadecimal digits of the hardware address, computed once; empty
// while the address cannot be had.
const char* NetConnGetMacText();

// How adapters are reached: the system's network interfaces in index order, loopback and
// interfaces without a hardware address left out. Tests bind their own.
struct NetConnAdapterApi {
  int32_t (*reset)(int32_t adapter);  // 0 when the adapter exists
  int32_t (*status)(int32_t adapter, uint8_t* status, int32_t length);  // 0 on success
};
// Null restores the system's.
void NetConnSetAdapterApi(const NetConnAdapterApi* api);
