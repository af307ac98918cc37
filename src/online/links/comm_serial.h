#pragma once

#include <cstdint>

#include "online/links/comm_module.h"

// Serial comm ("SERIAL"): the reliable packet protocol of UDP comm over a serial port, in
// checksummed frames 'G' 'S' n ~n, sequence and acknowledgement words (least significant byte
// first), the payload, a 16-bit checksum and "\r\n", moved by an I/O thread of its own.
// Ports are "COM1" to "COM4" (see host/serial_port.h); the modem hands over its call's data
// channel through CommSerialOpenChannel.

// Record states.
constexpr int32_t kCommSerialIdle = 1;
constexpr int32_t kCommSerialConnecting = 2;
constexpr int32_t kCommSerialListening = 3;
constexpr int32_t kCommSerialConnected = 4;
constexpr int32_t kCommSerialPortOpen = 5;
constexpr int32_t kCommSerialClosing = 6;
constexpr int32_t kCommSerialClosed = 7;

// Control kinds in the sequence word; data numbers start at 101.
constexpr uint32_t kCommSerialRequest = 1;
constexpr uint32_t kCommSerialAccept = 2;
constexpr uint32_t kCommSerialDisconnect = 3;
constexpr uint32_t kCommSerialResendFrom = 4;
constexpr uint32_t kCommSerialFirstNumber = 101;

constexpr int32_t kCommSerialFrameOverhead = 16;
constexpr int32_t kCommSerialPayloadMax = 255;
constexpr int32_t kCommSerialWindow = 2048;
constexpr int32_t kCommSerialSilenceLimit = 45000;
constexpr int32_t kCommSerialRequestInterval = 1000;
constexpr int32_t kCommSerialKeepAliveInterval = 1000;

CommModule* CommSerialConstruct(int32_t maxPacket, int32_t receiveQueue, int32_t sendQueue);

// resolve with a chosen separator between the names of "localhost" (the record's resolve
// operation uses a tab).
int32_t CommSerialResolve(CommModule* module, const char* name, char* buffer, int32_t size,
                          char separator);

// Listens (listening true) or connects on an open descriptor that the record takes over and
// closes when done: the modem's data channel. 0, -2 unless idle, -4 when it is no port.
int32_t CommSerialOpenChannel(CommModule* module, int fd, bool listening);

int32_t CommSerialState(CommModule* module);
// Frames skipped for a wrong complement, checksum or end, and bytes dropped in between.
uint32_t CommSerialBadFrames(CommModule* module);

// The frame of one packet into `out` (at least length + 16 bytes): its size, or -1 when the
// payload is longer than 255 bytes.
int32_t CommSerialEncodeFrame(uint32_t sequence, uint32_t acknowledgement, const uint8_t* payload,
                              int32_t length, uint8_t* out);
uint16_t CommSerialChecksum(const uint8_t* bytes, int32_t length);

// The frame search over a receive buffer, for the fuzz target and the tests: calls `frame` for
// each good frame in `bytes` and answers how many bytes from the start are consumed (the rest
// may be the start of a frame still arriving). `bad` counts skipped frames.
using CommSerialFrameFn = void (*)(void* context, uint32_t sequence, uint32_t acknowledgement,
                                   const uint8_t* payload, int32_t length);
int32_t CommSerialScanFrames(const uint8_t* bytes, int32_t length, CommSerialFrameFn frame,
                             void* context, uint32_t* bad);
