#pragma once

#include <cstdarg>

// Diagnostic output of the platform layer: text printed on one of 64 channels reaches every
// enabled output device. The environment variables "PRINT_CHANNEL" and "PRINT_DEVICE"
// switch channels and devices by name; by default only "alert" is on, on the console.
// Every operation first runs the start-up when it has not run yet.

constexpr int kPrintChannels = 64;
constexpr int kPrintDevices = 8;

constexpr int kPrintChannelAll = 0;   // switches every channel
constexpr int kPrintChannelReal = 1;  // switches the named group
constexpr int kPrintChannelAlert = 2;
constexpr int kPrintChannelGeneral = 3;
constexpr int kPrintChannelFile = 7;

constexpr int kPrintDeviceConsole = 1;   // standard output
constexpr int kPrintDeviceDebugger = 2;  // standard error, one line per message
constexpr int kPrintDeviceFileLog = 3;   // the print file

// Nothing is formatted on a channel that is off. Longer output than 8191 characters is cut.
void PRINT_vprint(int channel, const char* format, va_list args);
void PRINT_print(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void PRINT_alert(const char* format, ...) __attribute__((format(printf, 1, 2)));

// These switches are followed by "PRINT_CHANNEL" or "PRINT_DEVICE" again, so that the
// environment has the last word.
void PRINT_setchannel(int channel, bool on);
bool PRINT_getchannel(int channel);
void PRINT_setchannelname(int channel, const char* name);
// Ignored for a device without output.
void PRINT_setdevice(int device, bool on);
bool PRINT_getdevice(int device);
// Calls one device's output directly; 0 when it has none.
int PRINT_devicecall(int device, int channel, const char* text);
// The next call runs the start-up again; returns whether it had run.
bool PRINT_reset();

// The fatal error of the platform layer: prints "ERROR: <message>" on the "alert" channel,
// runs the exit callbacks and ends the process with exit code 1.
[[noreturn]] void PRINT_raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The fatal-error handler PRINT_raise passes its message to.
[[noreturn]] void PRINT_assert(const char* format, ...) __attribute__((format(printf, 1, 2)));
