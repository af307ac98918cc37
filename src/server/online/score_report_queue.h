#pragma once

#include <cstdint>
#include <functional>

// Score reports waiting for the online service, oldest first. One leaves every 4 updates; a
// report that the service did not take stays queued and is tried again, up to a limit: one
// the service can never take (too long for the request, or the lobby in the wrong mode)
// would otherwise hold every later report back for good.
class ScoreReportQueue {
 public:
  static constexpr int kSlots = 48;  // at most 47 wait
  static constexpr int kSendDelay = 4;
  static constexpr int kNameSize = 16;
  // Refusals before the oldest report is dropped (a WARNING) and the next one goes.
  static constexpr int kMaxRefusals = 8;

  // Hands one report to the service (the player's name as its REPT text); false when it did
  // not leave.
  using Submit = std::function<bool(const char* name, const char* text)>;

  ScoreReportQueue() = default;
  ScoreReportQueue(const ScoreReportQueue&) = delete;
  ScoreReportQueue& operator=(const ScoreReportQueue&) = delete;
  ~ScoreReportQueue() { Clear(); }

  // Copies the text (NETWORK pool) and the name's first 15 characters. False when the
  // queue is full (a WARNING) or the copy cannot be had.
  bool Push(const char* name, const char* text);
  // One update: the delay runs down; at 0 the oldest report is offered and the delay
  // starts again.
  void SendOne(const Submit& submit);
  // Offers every report at once, oldest first, until one is refused (one refused for the
  // last time is dropped and the next offered); returns how many are left.
  int Drain(const Submit& submit);

  int Count() const { return (write_ - read_ + kSlots) % kSlots; }
  void Clear();

 private:
  enum class Offer { kSent, kRefused, kDropped };
  Offer OfferOldest(const Submit& submit);
  void PopOldest();

  struct Slot {
    char* text = nullptr;
    char name[kNameSize] = {};
    int32_t refusals = 0;
  };
  Slot slots_[kSlots];
  int32_t write_ = 0;
  int32_t read_ = 0;
  int32_t delay_ = 0;
};
