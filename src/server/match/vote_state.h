#pragma once

#include <cstdint>
#include <functional>

// The vote in progress and the last one. One vote at a time; it runs 30 s of the online
// library's millisecond tick and ends only at its deadline. A new vote may start 30 s after the
// last one ended (so 60 s between two starts); before any vote there is no wait.
class VoteState {
 public:
  enum Type : uint32_t { kNone = 0, kMapChange = 1, kKick = 2 };
  enum Result : uint32_t { kNoResult = 0, kPassed = 1, kFailed = 2 };
  static constexpr uint32_t kDurationMs = 30000;
  static constexpr uint32_t kSpacingMs = 30000;
  static constexpr int kSubjectSize = 100;  // at most 99 characters
  static constexpr int kVoters = 32;

  // What a vote's end does; the administrator-command object installs them.
  struct Hooks {
    std::function<void(bool passed)> sendResult;
    // A passing kick vote: the avatar of this net id and join is kicked (when still there).
    std::function<void(uint32_t targetNetId, uint32_t targetJoin)> kick;
    // A passing map vote: the map text as the vote named it.
    std::function<void(const char* mapText)> changeMap;
  };

  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  bool CanStartVote() const;
  // A kick vote names its avatar by net id and join serial (0 for a map vote).
  void StartVote(uint32_t type, const char* subject, uint32_t targetNetId = 0,
                 uint32_t targetJoin = 0);
  // Ignored for an index outside 0-31, for a second vote of one player and while no vote runs.
  void CastVote(int32_t playerIndex, bool yes);
  // Every network tick: ends the vote once its deadline has passed.
  void Update();
  // Ends the vote in progress now and records it as the last vote.
  void EndVote(bool passed);

  uint32_t GetType() const { return type_; }
  uint32_t LastResult() const { return lastResult_; }
  uint32_t LastType() const { return lastType_; }
  const char* Subject() const { return subject_; }
  const char* LastSubject() const { return lastSubject_; }
  uint8_t YesCount() const { return yes_; }
  uint8_t NoCount() const { return no_; }
  uint32_t VoterMask() const { return voters_; }
  bool HasLastVote() const { return hasLast_; }

 private:
  Hooks hooks_;
  uint32_t type_ = kNone;
  uint32_t lastResult_ = kNoResult;
  uint32_t lastType_ = kNone;
  uint32_t lastDeadline_ = 0;
  bool hasLast_ = false;
  char lastSubject_[kSubjectSize] = {};
  char subject_[kSubjectSize] = {};
  uint8_t yes_ = 0;
  uint8_t no_ = 0;
  uint32_t deadline_ = 0;
  uint32_t voters_ = 0;
  uint32_t targetNetId_ = 0;
  uint32_t targetJoin_ = 0;
  uint8_t flag_ = 0;
};

// The session's vote object; none outside a networked session.
VoteState* GetVoteState();
void SetVoteState(VoteState* state);
