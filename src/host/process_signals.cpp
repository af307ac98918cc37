#include "host/process_signals.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> gQuitSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnQuitSignal(int signalNumber) {
  if (gQuitSignal.exchange(true)) {
    // Second request: the operator does not want to wait for the orderly shutdown.
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
  }
}

}  // namespace

void InstallProcessSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the main loop polls the flag; other threads keep working
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool QuitSignalReceived() { return gQuitSignal.load(); }

void ClearQuitSignal() { gQuitSignal.store(false); }
