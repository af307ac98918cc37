#include "platform/exit_callbacks.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

std::mutex gExitTableMutex;
ExitCallback gExitCallbacks[kExitCallbackSlots] = {};

std::atomic<bool> gFatalEndingStarted{false};

[[noreturn]] void EndProcess() {
  std::fflush(stdout);
  std::fflush(stderr);
  // No static destructors and no heap teardown under threads that may still run.
  _exit(kExitCodeFatalError);
}

}  // namespace

void EXIT_add(ExitCallback callback) {
  if (!callback) return;
  std::lock_guard<std::mutex> lock(gExitTableMutex);
  for (ExitCallback present : gExitCallbacks) {
    if (present == callback) return;
  }
  for (ExitCallback& slot : gExitCallbacks) {
    if (!slot) {
      slot = callback;
      return;
    }
  }
}

int EXIT_remove(ExitCallback callback) {
  std::lock_guard<std::mutex> lock(gExitTableMutex);
  for (int i = 0; i < kExitCallbackSlots; ++i) {
    if (callback && gExitCallbacks[i] == callback) {
      gExitCallbacks[i] = nullptr;
      return i;
    }
  }
  return kExitCallbackSlots;
}

void EXIT_callall() {
  for (int i = kExitCallbackSlots - 1; i >= 0; --i) {
    ExitCallback callback = nullptr;
    {
      // The slot is emptied before the call, so that a callback that ends in a fatal error
      // is not called a second time by the fatal ending; the lock is not held during the
      // call, so that a callback may register or remove others.
      std::lock_guard<std::mutex> lock(gExitTableMutex);
      callback = gExitCallbacks[i];
      gExitCallbacks[i] = nullptr;
    }
    if (callback) callback();
  }
}

void EXIT_run() {
  if (gFatalEndingStarted.exchange(true)) EndProcess();
  EXIT_callall();
  EndProcess();
}

bool EXIT_fatalending() { return gFatalEndingStarted.load(); }
