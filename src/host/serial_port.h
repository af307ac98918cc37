#pragma once

#include <cstddef>
#include <cstdint>

// Serial ports as termios devices: raw bytes, 8 data bits, one stop bit, no parity (nothing
// to check), XON/XOFF off, DTR raised; RTS/CTS handshaking is one switch (CRTSCTS). Opened
// non-blocking; a thread waits on a port and on a wake descriptor with poll.

// The four port names the system knows, "COM1" to "COM4", and the devices they stand for
// (by default /dev/ttyS0 to /dev/ttyS3). No other name reaches a device.
constexpr int kSerialPortNames = 4;
// Maps "COMn" (1 to 4) to a device path; false for another number or an empty path.
bool SerialPortSetDevice(int number, const char* path);
// Restores the default devices.
void SerialPortResetDevices();
// The device of a port name ("COM1" to "COM4", any letter case): true with the path copied
// (NUL-terminated) when it fits; false for any other name, a path above all.
bool SerialPortDeviceOf(const char* name, char* path, size_t size);

struct SerialPortSettings {
  int32_t baud = 0;          // 0: the port's current speed
  bool hardwareFlow = false;  // "+RTS" or "+CTS"
};

// True when the rate has a termios speed.
bool SerialPortBaudSupported(int32_t baud);

// Opens a terminal device for reading and writing, non-blocking and without becoming its
// controlling terminal: the descriptor, or -1 (no such device, not a terminal).
int SerialPortOpen(const char* path);
// Raw 8N1 as above, the speed when given; pending input and output are flushed. False when
// the descriptor is no terminal or the speed has no termios value.
bool SerialPortConfigure(int fd, const SerialPortSettings& settings);
// Closes once the bytes written have left (at most a second), purging input.
void SerialPortClose(int fd);

// Bytes read or written; 0 when the port has nothing now (or takes nothing now); -1 when the
// port failed or its other end went away.
int32_t SerialPortRead(int fd, void* buffer, int32_t size);
int32_t SerialPortWrite(int fd, const void* data, int32_t length);

// What SerialPortWait saw.
constexpr int kSerialReadable = 1;  // input, or a failure that the next read reports
constexpr int kSerialWritable = 2;
constexpr int kSerialWoken = 4;
// Waits at most `milliseconds` (real time: it only paces the caller) for input, for room to
// write when `wantWrite`, or for the wake descriptor: the bits above, 0 on time-out.
int SerialPortWait(int fd, int wakeFd, bool wantWrite, int milliseconds);

// A wake descriptor (an eventfd): -1 when none can be had.
int SerialWakeCreate();
void SerialWakeSignal(int wakeFd);
void SerialWakeClear(int wakeFd);
void SerialWakeClose(int wakeFd);
