/*
 * Drives terminal devices through termios and poll, on plain descriptors that the caller keeps. A
 * mutex-guarded table turns a port name into a path; SerialPortOpen takes a path, and
 * SerialPortConfigure then sets raw mode and speed. Reads and writes return at once, so a thread
 * sleeps in SerialPortWait between them, and another thread ends that sleep through an eventfd.
 * The eventfd stays readable until SerialWakeClear, so without that call the next wait returns at
 * once.
 */
#include "host/serial_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

struct Devices {
  std::mutex mutex;
  std::string paths[kSerialPortNames];
  Devices() { Reset(); }
  void Reset() {
    for (int i = 0; i < kSerialPortNames; ++i) paths[i] = "/dev/ttyS" + std::to_string(i);
  }
};

// Allocated once and never freed, so the table outlives static destructors that might still look
// up a port.
Devices& TheDevices() {
  static Devices* devices = new Devices;
  return *devices;
}

struct Speed {
  int32_t baud;
  speed_t speed;
};

constexpr Speed kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedOf(int32_t baud, speed_t* speed) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) {
      *speed = s.speed;
      return true;
    }
  }
  return false;
}

}  // namespace

bool SerialPortSetDevice(int number, const char* path) {
  if (number < 1 || number > kSerialPortNames || path == nullptr || path[0] == '\0') return false;
  Devices& d = TheDevices();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.paths[number - 1] = path;
  return true;
}

void SerialPortResetDevices() {
  Devices& d = TheDevices();
  std::lock_guard<std::mutex> lock(d.mutex);
  d.Reset();
}

bool SerialPortDeviceOf(const char* name, char* path, size_t size) {
  if (name == nullptr || path == nullptr || size == 0) return false;
  if (std::strlen(name) != 4 || strncasecmp(name, "COM", 3) != 0) return false;
  // The digit sits at index 3: "com2" gives 2 and so paths[1], while "COM0" and "COMx" fall
  // outside the range below.
  const int number = name[3] - '0';
  if (number < 1 || number > kSerialPortNames) return false;
  Devices& d = TheDevices();
  std::lock_guard<std::mutex> lock(d.mutex);
  const std::string& device = d.paths[number - 1];
  // One byte more for the NUL: "/dev/ttyS0" has 10 characters and needs a size of 11. A path is
  // never cut short.
  if (device.size() + 1 > size) return false;
  std::memcpy(path, device.c_str(), device.size() + 1);
  return true;
}

bool SerialPortBaudSupported(int32_t baud) {
  speed_t speed;
  return SpeedOf(baud, &speed);
}

int SerialPortOpen(const char* path) {
  if (path == nullptr) return -1;
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios attributes{};
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &attributes) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SerialPortConfigure(int fd, const SerialPortSettings& settings) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | PARMRK);
  t.c_iflag |= IGNBRK;
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem status lines, so a port without carrier still works; CREAD turns the
  // receiver on.
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  if (settings.hardwareFlow) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (settings.baud != 0) {
    speed_t speed;
    // Nothing has been applied yet, so an unknown speed leaves the port as it was.
    if (!SpeedOf(settings.baud, &speed)) return false;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
  }
  if (::tcsetattr(fd, TCSANOW, &t) != 0) return false;
  // DTR up; a pseudo-terminal has no modem lines, which is no failure.
  int lines = TIOCM_DTR;
  ::ioctl(fd, TIOCMBIS, &lines);
  ::tcflush(fd, TCIOFLUSH);
  return true;
}

void SerialPortClose(int fd) {
  if (fd < 0) return;
  // What was written last (a disconnect frame) still goes out: only input is purged. A port
  // that does not drain within a second (flow control, nobody reading) is closed anyway.
  for (int i = 0; i < 200; ++i) {
    // 200 rounds of 5000 microseconds make up the one second; a device that cannot report its
    // queue is closed without waiting.
    int unsent = 0;
    if (::ioctl(fd, TIOCOUTQ, &unsent) != 0 || unsent <= 0) break;
    ::usleep(5000);
  }
  ::tcflush(fd, TCIFLUSH);
  ::close(fd);
}

int32_t SerialPortRead(int fd, void* buffer, int32_t size) {
  if (size <= 0) return 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int32_t>(got);
    if (got == 0) return 0;  // raw mode with VMIN 0: nothing there
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;  // EIO once the other end of a pseudo-terminal has gone
  }
}

int32_t SerialPortWrite(int fd, const void* data, int32_t length) {
  if (length <= 0) return 0;
  for (;;) {
    const ssize_t put = ::write(fd, data, static_cast<size_t>(length));
    // May be less than length; the caller has to send the remainder itself.
    if (put >= 0) return static_cast<int32_t>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

int SerialPortWait(int fd, int wakeFd, bool wantWrite, int milliseconds) {
  pollfd fds[2] = {};
  nfds_t count = 0;
  if (fd >= 0) {
    fds[count].fd = fd;
    fds[count].events = static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0));
    ++count;
  }
  if (wakeFd >= 0) {
    fds[count].fd = wakeFd;
    fds[count].events = POLLIN;
    ++count;
  }
  const int ready = ::poll(fds, count, milliseconds);
  // A failed poll, one interrupted by a signal included, looks like a time-out to the caller.
  if (ready <= 0) return 0;
  int seen = 0;
  if (fd >= 0) {
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) seen |= kSerialReadable;
    if ((fds[0].revents & POLLOUT) != 0) seen |= kSerialWritable;
  }
  // The wake entry is the last one filled: index 1 beside a port, index 0 when fd is negative.
  if (wakeFd >= 0 && (fds[count - 1].revents & POLLIN) != 0) seen |= kSerialWoken;
  return seen;
}

int SerialWakeCreate() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void SerialWakeSignal(int wakeFd) {
  if (wakeFd < 0) return;
  const uint64_t one = 1;
  // A full counter refuses the write, but the descriptor is readable then anyway.
  [[maybe_unused]] const ssize_t put = ::write(wakeFd, &one, sizeof one);
}

void SerialWakeClear(int wakeFd) {
  if (wakeFd < 0) return;
  uint64_t value;
  // One read takes the whole counter back to zero, so several signals make one wake; with none
  // pending it returns at once.
  [[maybe_unused]] const ssize_t got = ::read(wakeFd, &value, sizeof value);
}

void SerialWakeClose(int wakeFd) {
  if (wakeFd >= 0) ::close(wakeFd);
}
