#pragma once

#include <cstdint>

// Telephony: line devices that dial and answer data-modem calls, and the data channel of a
// connected call. The Linux form has no line devices, so nothing is ever dialled or answered;
// tests install a scripted provider.

// Call states a provider reports through the line callback.
constexpr int32_t kTelephonyCallIdle = 0;
constexpr int32_t kTelephonyCallOffering = 1;  // a call comes in on an answering line
constexpr int32_t kTelephonyCallConnected = 2;
constexpr int32_t kTelephonyCallDisconnected = 3;

using TelephonyLine = int64_t;  // -1: none
using TelephonyCall = int64_t;  // -1: none

// Called on any thread of the provider; the owner passes it on to its own thread.
using TelephonyLineCallback = void (*)(void* context, TelephonyLine line, TelephonyCall call,
                                       int32_t callState);

class TelephonyProvider {
 public:
  virtual ~TelephonyProvider() = default;
  // Starts a session with the callback: the number of line devices (0: none), or -1.
  virtual int32_t Initialize(TelephonyLineCallback callback, void* context) = 0;
  virtual void Shutdown(void* context) = 0;
  // The line name of the device's capabilities into the buffer (NUL-terminated): its length,
  // or -1 when the device has none or it does not fit.
  virtual int32_t LineName(int32_t device, char* buffer, int32_t size) = 0;
  // Opens a line for data-modem calls; `answering` asks for owner privilege (incoming calls
  // are offered). The line, or -1.
  virtual TelephonyLine OpenLine(void* context, int32_t device, bool answering) = 0;
  virtual void CloseLine(TelephonyLine line) = 0;
  // Dials on the line; the call, or -1.
  virtual TelephonyCall Dial(TelephonyLine line, const char* number) = 0;
  // 0, or -1.
  virtual int32_t Answer(TelephonyCall call) = 0;
  // The call's data channel (the "comm/datamodem" device) as a descriptor the caller owns, or
  // -1 when there is none.
  virtual int DataChannel(TelephonyLine line, TelephonyCall call) = 0;
};

// The provider in use: the one installed, else one without line devices.
TelephonyProvider& CurrentTelephony();
// Installs a provider (tests); nullptr restores the one without line devices. Not while a
// modem record exists.
void SetTelephony(TelephonyProvider* provider);
