#pragma once

// The join handshake (family 11, NetJoinHandshake): a joining console brings itself into the
// running round one stage at a time. It asks for a stage and waits for the acknowledgement; the
// server answers the sender alone with what the stage needs, then acknowledges it.
//
// Wire layout: the kind as a ranged int 0-1 (1 bit), then
//   kind 0 (stage)           the stage as a ranged int 0-12 (4 bits); 13-15 are no stage and
//                            end the packet as a cut message does
//   kind 1 (round settings)  consoles - 1 (4 bits), a settings byte (8), the shared mode file
//                            kind (8): a console's to send, read and ignored here
//
// Stages the server answers (each at most once a second per player; repeats inside are
// dropped and counted by the session's relay limiter; what happens once per avatar, the attach
// and the announcement with its acknowledgement, is never dropped):
//   2   every avatar already present (the avatar manager), then 5
//   3   the sender's avatar is brought among the level's objects, once per avatar; without an
//       avatar the join refusal (game event 14 with the map code); no acknowledgement
//   4   the join snapshot (game events, code 0), then 7
//   6   the players' names (game events, code 1), then 8
//   9   the level code (game events, code 2), then 10
//   11  the sender's avatar to every other player, once per avatar, then 12 (a repeat gets
//       the acknowledgement alone)
// Any other stage gets nothing.

#include <cstdint>

constexpr int32_t kJoinKindStage = 0;
constexpr int32_t kJoinKindRoundSettings = 1;
constexpr int32_t kJoinLastKind = 1;
constexpr int32_t kJoinLastStage = 12;

constexpr int32_t kJoinStageAvatars = 2;
constexpr int32_t kJoinStageAttach = 3;
constexpr int32_t kJoinStageSnapshot = 4;
constexpr int32_t kJoinStageAvatarsDone = 5;
constexpr int32_t kJoinStageNames = 6;
constexpr int32_t kJoinStageSnapshotDone = 7;
constexpr int32_t kJoinStageNamesDone = 8;
constexpr int32_t kJoinStageLevelCode = 9;
constexpr int32_t kJoinStageLevelCodeDone = 10;
constexpr int32_t kJoinStageAnnounce = 11;
constexpr int32_t kJoinStageAnnounced = 12;

// The acknowledgement of a requested stage; -1 for a stage that has none.
int32_t JoinStageAcknowledgement(int32_t stage);
