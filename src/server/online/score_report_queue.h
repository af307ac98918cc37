#pragma once

#include <cstdint>
#include <functional>

// Score reports waiting for the online service, oldest first. One leaves every 4 updates; a
// report that the service did not take stays queued and is tried again.
class ScoreReportQueue {
 public:
  static constexpr int kSlots = 48;  // at most 47 wait
  static constexpr int kSendDelay = 4;
  static constexpr int kNameSize = 16;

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
  // Offers every report at once, oldest first, until one is refused; returns how many
  // are left.
  int Drain(const Submit& submit);

  int Count() const { return (write_ - read_ + kSlots) % kSlots; }
  void Clear();

 private:
  bool OfferOldest(const Submit& submit);

  struct Slot {
    char* text = nullptr;
    char name[kNameSize] = {};
  };
  Slot slots_[kSlots];
  int32_t write_ = 0;
  int32_t read_ = 0;
  int32_t delay_ = 0;
};
