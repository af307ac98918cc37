/*
 * Runs one yes/no vote at a time, with type_ other than kNone marking a vote in progress.
 * StartVote resets the tallies and sets the deadline, CastVote counts ballots, and Update closes
 * the vote through EndVote, which saves the outcome, clears the running state and then calls the
 * hooks. StartVote overwrites a running vote, so CanStartVote has to be asked first.
 */
#include "server/match/vote_state.h"

#include <cstdio>

#include "online/core/sdk_core.h"
#include "platform/tick_time.h"
#include "server/base/server_log.h"

namespace {

VoteState* gVoteState = nullptr;

}  // namespace


bool VoteState::CanStartVote() const {
  if (type_ != kNone) return false;
  // The wait counts from the last vote's deadline, even if EndVote closed it early: a vote started
  // at tick 1000 has deadline 31000, so the next may start at 61000.
  return !hasLast_ || TickReached(GetSdkTick(), lastDeadline_ + kSpacingMs);
}

void VoteState::StartVote(uint32_t type, const char* subject, uint32_t targetNetId,
                          uint32_t targetJoin) {
  lastResult_ = kNoResult;
  type_ = type;
  std::snprintf(subject_, sizeof subject_, "%s", subject != nullptr ? subject : "");
  deadline_ = GetSdkTick() + kDurationMs;
  yes_ = no_ = 0;
  voters_ = 0;
  targetNetId_ = targetNetId;
  targetJoin_ = targetJoin;
  flag_ = 0;
  if (type == kMapChange) {
    GetServerLog().Log(kLogVote, "Vote to change map to %s started\n", subject_);
  } else if (type == kKick) {
    GetServerLog().Log(kLogVote, "Vote to kick player '%s' started\n", subject_);
  }
}

void VoteState::CastVote(int32_t playerIndex, bool yes) {
  // A vote cast while none runs would be counted in the next one.
  if (type_ == kNone) return;
  if (playerIndex < 0 || playerIndex >= kVoters) return;
  // Each player owns one bit, player 5 having 0x20; index 31 is the last that fits the mask.
  const uint32_t bit = uint32_t{1} << playerIndex;
  if ((voters_ & bit) != 0) return;
  voters_ |= bit;
  if (yes) {
    ++yes_;
  } else {
    ++no_;
  }
}

void VoteState::Update() {
  if (type_ == kNone) return;
  // Passed the deadline: one millisecond after it at the earliest.
  if (TicksSince(GetSdkTick(), deadline_) <= 0) return;
  // A tie fails, and so does a vote nobody cast a ballot in (0 against 0).
  EndVote(yes_ > no_);
}

void VoteState::EndVote(bool passed) {
  if (type_ == kNone) return;
  const uint32_t type = type_;
  lastType_ = type;
  lastDeadline_ = deadline_;
  hasLast_ = true;
  std::snprintf(lastSubject_, sizeof lastSubject_, "%s", subject_);
  lastResult_ = passed ? kPassed : kFailed;
  // The target is copied out because its fields are cleared before the hooks run, and the hooks
  // find no vote in progress.
  const uint32_t target = targetNetId_;
  const uint32_t targetJoin = targetJoin_;
  yes_ = no_ = 0;
  flag_ = 0;
  subject_[0] = '\0';
  targetNetId_ = targetJoin_ = 0;
  type_ = kNone;

  const char* outcome = passed ? "successful" : "unsuccessful";
  if (type == kMapChange) {
    GetServerLog().Log(kLogVote, "Vote to change map to %s %s\n", lastSubject_, outcome);
  } else if (type == kKick) {
    GetServerLog().Log(kLogVote, "Vote to kick player '%s' %s\n", lastSubject_, outcome);
  }
  // The result is sent for passed and failed votes alike, before any kick or map change.
  if (hooks_.sendResult) hooks_.sendResult(passed);
  if (!passed) return;
  if (type == kKick && hooks_.kick) hooks_.kick(target, targetJoin);
  if (type == kMapChange && hooks_.changeMap) hooks_.changeMap(lastSubject_);
}

VoteState* GetVoteState() { return gVoteState; }
void SetVoteState(VoteState* state) { gVoteState = state; }
