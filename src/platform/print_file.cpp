/*
 * Keeps one process-wide descriptor for the print file and serialises opening, writing and closing
 * with a mutex. A successful open registers the close as an exit callback and turns the device on,
 * and the close turns it off again. Failures are reported through HostDebugOutput rather than on a
 * print channel.
 */
#include "platform/print_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/debug_output.h"
#include "platform/exit_callbacks.h"
#include "platform/print.h"

namespace {

constexpr std::size_t kNameLength = 256;

// Guards the descriptor against a close while another thread writes.
std::mutex gFileMutex;
int gFile = -1;

void CloseLocked() {
  if (gFile >= 0) close(gFile);
  gFile = -1;
}

}  // namespace

bool PRINTFILE_open(const char* name) {
  char path[kNameLength];
  std::snprintf(path, sizeof path, "%s", name ? name : "");
  {
    std::lock_guard<std::mutex> lock(gFileMutex);
    CloseLocked();  // a second open must not leak the first file
    gFile = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (gFile < 0) {
      char message[kNameLength + 64];
      std::snprintf(message, sizeof message, "Failed to open %s for writing.\n", path);
      HostDebugOutput(message);
      return false;
    }
  }
  // The lock's scope has ended before these calls: gFileMutex is not recursive, so a print or
  // close reached from them would deadlock.
  EXIT_add(PRINTFILE_close);
  PRINT_setdevice(kPrintDeviceFileLog, true);
  return true;
}

void PRINTFILE_close() {
  {
    std::lock_guard<std::mutex> lock(gFileMutex);
    CloseLocked();
  }
  PRINT_setdevice(kPrintDeviceFileLog, false);
}

void PRINTFILE_print(int, const char* text) {
  std::lock_guard<std::mutex> lock(gFileMutex);
  if (gFile < 0) return;
  std::size_t length = std::strlen(text);
  if (write(gFile, text, length) != static_cast<ssize_t>(length)) {
    HostDebugOutput("PRINTFILE_print: write failed.\n");
  }
}
