// The host's serial ports: port names and their devices, the terminal settings over a socat
// pseudo-terminal pair (raw bytes both ways, speeds), the wait and its wake descriptor.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/serial_port.h"

// POSIX leaves the declaration of environ to the program; posix_spawn below takes the environment
// as an explicit argument.
extern char** environ;

namespace {

// Polls about once a millisecond for up to 30 seconds. The condition is tested before the
// deadline, so one that already holds returns without a sleep. It runs many times, which lets
// callers do a piece of the work in it and keep their progress in captured variables.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Two pseudo-terminals joined by a socat child process: what is written to one end is read at the
// other. The constructor cannot report a failure, so a test has to check ready_ before it opens a_
// or b_.
class Pair {
 public:
  Pair() {
    // mkdtemp replaces the X's in place, so the template must be a writable array and not a string
    // literal.
    char pattern[] = "/tmp/agfx-serial-XXXXXX";
    folder_ = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    a_ = folder_ + "/a";
    b_ = folder_ + "/b";
    std::vector<std::string> args = {"/usr/bin/socat", "pty,raw,echo=0,link=" + a_,
                                     "pty,raw,echo=0,link=" + b_};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn call
    // has returned. The list ends with a null pointer, as an exec-style argument list must.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // The spawn returns before socat has made its terminals, so the pair counts as ready only when
    // both links exist.
    ready_ = pid_ > 0 && Eventually([&] {
      return std::filesystem::exists(a_) && std::filesystem::exists(b_);
    });
  }
  ~Pair() {
    // The check matters beyond skipping work: kill with a pid of -1 would signal every process
    // this user may signal.
    if (pid_ > 0) {
      // socat can take a SIGTERM that lands during its start-up as pending and then sit in its
      // loop for good; it holds nothing that needs an orderly end.
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  bool ready_ = false;
  std::string folder_, a_, b_;
  pid_t pid_ = -1;
};

TEST(SerialPortNames, OnlyCom1ToCom4ReachADevice) {
  // The device table outlives a test, so it is reset on entry and again after the changes made
  // further down.
  SerialPortResetDevices();
  struct Case {
    const char* name;
    const char* device;  // null: refused
  };
  // Port n stands for ttyS(n-1), so COM4 gives /dev/ttyS3. Case does not matter, but a trailing
  // space or a device path in place of a port name is refused.
  const Case cases[] = {
      {"COM1", "/dev/ttyS0"}, {"COM4", "/dev/ttyS3"}, {"com2", "/dev/ttyS1"},
      {"COM0", nullptr},      {"COM5", nullptr},      {"COM1 ", nullptr},
      {"COM", nullptr},       {"/dev/null", nullptr}, {"../x", nullptr},
      {"TAPI5", nullptr},     {"/dev/ttyS0", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char path[64];
    const bool known = SerialPortDeviceOf(c.name, path, sizeof path);
    EXPECT_EQ(c.device != nullptr, known);
    if (known) {
      EXPECT_STREQ(c.device, path);
    }
  }
  // The number is the one in the port's name, counted from 1: setting 3 changes COM3.
  EXPECT_TRUE(SerialPortSetDevice(3, "/tmp/elsewhere"));
  EXPECT_FALSE(SerialPortSetDevice(5, "/tmp/x"));
  EXPECT_FALSE(SerialPortSetDevice(1, ""));
  char path[64];
  ASSERT_TRUE(SerialPortDeviceOf("COM3", path, sizeof path));
  EXPECT_STREQ("/tmp/elsewhere", path);
  // The path has 14 characters and needs 15 bytes with its terminator.
  EXPECT_FALSE(SerialPortDeviceOf("COM3", path, 8)) << "a path that does not fit";
  SerialPortResetDevices();
}

TEST(SerialPortSpeeds, OnlyTermiosRates) {
  for (int32_t baud : {300, 9600, 19200, 38400, 57600, 115200}) EXPECT_TRUE(SerialPortBaudSupported(baud));
  // 14400 and 128000 are real line speeds, but termios has no constant for them.
  for (int32_t baud : {0, 14400, 12345, -9600, 128000}) EXPECT_FALSE(SerialPortBaudSupported(baud));
}

TEST(SerialPort, RawBytesBothWaysAndTheSettings) {
  Pair pair;
  ASSERT_TRUE(pair.ready_);
  EXPECT_EQ(-1, SerialPortOpen("/dev/null")) << "not a terminal";
  EXPECT_EQ(-1, SerialPortOpen((pair.folder_ + "/none").c_str()));
  const int a = SerialPortOpen(pair.a_.c_str());
  const int b = SerialPortOpen(pair.b_.c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_FALSE(SerialPortConfigure(a, SerialPortSettings{12345, false}));
  ASSERT_TRUE(SerialPortConfigure(a, SerialPortSettings{19200, true}));
  // The two ends need not agree on a speed, because a pseudo-terminal passes bytes on whatever
  // rate is set.
  ASSERT_TRUE(SerialPortConfigure(b, SerialPortSettings{}));
  termios t{};
  ASSERT_EQ(0, tcgetattr(a, &t));
  // CSIZE is a mask of several bits, so the size is compared after masking. Together with the next
  // check this means eight data bits, no parity and one stop bit.
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
  EXPECT_EQ(0u, t.c_cflag & (PARENB | CSTOPB));
  EXPECT_EQ(0u, t.c_iflag & (IXON | IXOFF | ICRNL | INLCR));
  EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(static_cast<speed_t>(B19200), cfgetospeed(&t));

  // Every byte value, XON, XOFF, CR and LF among them, arrives as sent.
  std::vector<uint8_t> sent(256);
  for (int i = 0; i < 256; ++i) sent[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  int32_t put = 0;
  ASSERT_TRUE(Eventually([&] {
    // A write may take only part of the bytes, so each round goes on from the offset reached so
    // far.
    const int32_t n = SerialPortWrite(a, sent.data() + put, 256 - put);
    if (n > 0) put += n;
    return put == 256;
  }));
  std::vector<uint8_t> got;
  ASSERT_TRUE(Eventually([&] {
    // The wait is kept to 100 ms so that control returns to Eventually, which checks the overall
    // deadline only between calls. The -1 stands in place of a wake descriptor.
    if ((SerialPortWait(b, -1, false, 100) & kSerialReadable) != 0) {
      uint8_t buffer[512];
      const int32_t n = SerialPortRead(b, buffer, sizeof buffer);
      if (n > 0) got.insert(got.end(), buffer, buffer + n);
    }
    return got.size() >= 256;
  }));
  EXPECT_EQ(sent, got);
  uint8_t buffer[8];
  EXPECT_EQ(0, SerialPortRead(b, buffer, sizeof buffer)) << "nothing more waits";
  SerialPortClose(a);
  SerialPortClose(b);
}

TEST(SerialPort, AWaitEndsWhenWoken) {
  Pair pair;
  ASSERT_TRUE(pair.ready_);
  const int fd = SerialPortOpen(pair.a_.c_str());
  ASSERT_GE(fd, 0);
  const int wake = SerialWakeCreate();
  ASSERT_GE(wake, 0);
  // With a timeout of 0 this only polls, and shows that nothing is pending before the signal is
  // sent.
  EXPECT_EQ(0, SerialPortWait(fd, wake, false, 0));
  int seen = 0;
  // The signal may come before this thread has begun to wait. That order works too, since the
  // descriptor stays signalled until SerialWakeClear. seen is read only after the join, so it
  // needs no lock.
  std::thread waiter([&] { seen = SerialPortWait(fd, wake, false, 60000); });
  SerialWakeSignal(wake);
  waiter.join();
  EXPECT_EQ(kSerialWoken, seen & kSerialWoken);
  SerialWakeClear(wake);
  EXPECT_EQ(0, SerialPortWait(fd, wake, false, 0)) << "cleared";
  EXPECT_EQ(kSerialWritable, SerialPortWait(fd, wake, true, 1000) & kSerialWritable);
  SerialWakeClose(wake);
  SerialPortClose(fd);
}

}  // namespace
