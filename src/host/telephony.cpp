/*
 * Hands out the telephony provider in use. SetTelephony only swaps a pointer, and CurrentTelephony
 * falls back to a built-in provider that reports no lines and refuses to open, dial or answer.
 */
#include "host/telephony.h"

#include <atomic>

namespace {

// Linux has no telephony lines: a session starts with none, and nothing can be opened.
class NoTelephony final : public TelephonyProvider {
 public:
  int32_t Initialize(TelephonyLineCallback, void*) override { return 0; }
  void Shutdown(void*) override {}
  int32_t LineName(int32_t, char*, int32_t) override { return -1; }
  TelephonyLine OpenLine(void*, int32_t, bool) override { return -1; }
  void CloseLine(TelephonyLine) override {}
  TelephonyCall Dial(TelephonyLine, const char*) override { return -1; }
  int32_t Answer(TelephonyCall) override { return -1; }
  int DataChannel(TelephonyLine, TelephonyCall) override { return -1; }
};

NoTelephony gNone;
// Not owned: an installed provider must outlive its use here.
std::atomic<TelephonyProvider*> gProvider{nullptr};

}  // namespace

TelephonyProvider& CurrentTelephony() {
  // Loaded once, so that the null check and the dereference see the same pointer.
  TelephonyProvider* provider = gProvider.load();
  return provider != nullptr ? *provider : gNone;
}

void SetTelephony(TelephonyProvider* provider) { gProvider.store(provider); }
