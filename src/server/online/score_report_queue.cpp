/*
 * Holds the waiting reports in a ring: Push fills the slot at write_, while SendOne and Drain
 * offer the one at read_ through OfferOldest. The queue owns each text copy from Push until
 * PopOldest frees it.
 */
#include "server/online/score_report_queue.h"

#include <cstdio>
#include <cstring>

#include "server/base/server_log.h"
#include "system/memory_manager.h"
#include "system/pool_table.h"

bool ScoreReportQueue::Push(const char* name, const char* text) {
  // One slot stays empty, since equal indices mean an empty queue: with read_ 0 and write_ 47, (47
  // + 1) % 48 is 0, so the queue is full.
  if ((write_ + 1) % kSlots == read_) {
    GetServerLog().Log(kLogWarning, "Score report of '%s' dropped: the queue is full\n",
                       name ? name : "");
    return false;
  }
  const size_t length = text ? std::strlen(text) : 0;
  auto* copy = static_cast<char*>(PoolAlloc(kPoolNetwork, "ScoreReport queue element",
                                            static_cast<int32_t>(length + 1)));
  if (!copy) return false;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  Slot& slot = slots_[write_];
  slot.text = copy;
  std::snprintf(slot.name, sizeof slot.name, "%s", name ? name : "");
  write_ = (write_ + 1) % kSlots;
  return true;
}

void ScoreReportQueue::PopOldest() {
  PoolFree(kPoolNetwork, slots_[read_].text);
  slots_[read_] = Slot{};
  read_ = (read_ + 1) % kSlots;
}

ScoreReportQueue::Offer ScoreReportQueue::OfferOldest(const Submit& submit) {
  Slot& slot = slots_[read_];
  if (submit && submit(slot.name, slot.text)) {
    PopOldest();
    return Offer::kSent;
  }
  // The eighth refusal brings the count from 7 to 8 and drops the report; an empty submit counts
  // as a refusal too.
  if (++slot.refusals < kMaxRefusals) return Offer::kRefused;
  GetServerLog().Log(kLogWarning,
                     "Score report of '%s' dropped: the online service refused it %d times\n",
                     slot.name, kMaxRefusals);
  PopOldest();
  return Offer::kDropped;
}

void ScoreReportQueue::SendOne(const Submit& submit) {
  // After an offer, taken or not, the delay is 4: three calls bring it to 1 and the fourth offers
  // again.
  if (delay_ > 0) --delay_;
  if (Count() == 0 || delay_ != 0) return;
  OfferOldest(submit);
  delay_ = kSendDelay;
}

int ScoreReportQueue::Drain(const Submit& submit) {
  while (Count() > 0 && OfferOldest(submit) != Offer::kRefused) {
  }
  return Count();
}

void ScoreReportQueue::Clear() {
  while (Count() > 0) PopOldest();
  write_ = read_ = 0;
  delay_ = 0;
}
