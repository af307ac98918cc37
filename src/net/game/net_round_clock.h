#pragma once

// The round end (family 12) and the session clock (family 13) on the wire.
//
// Round end, server to every peer: the winning team (2 bits); a bit and, when set, the net id
// of the winner's avatar; the delay in ticks (a raw float); four bits, the pending level
// change's flags (freeze, outcome, change map, restart, each set when not zero); the next map
// as a compact integer.
//
// Clock, one state for each connection, in order: a bit and, when set, the clock jump (a raw
// float); a bit and, when set, a ping: now and latency + now; a bit and, when set, the answer
// to this peer's ping of the last ten seconds: its send time, its estimate less the receive
// time, and now less the receive time (raw floats). A console writes the same three parts;
// the server keeps its ping and reads the rest.

#include <cstdint>

class BitStream;
struct RoundEndValues;

void WriteRoundEnd(BitStream& s, const RoundEndValues& values);
// False when the stream ended; winnerNetId is none without the bit.
bool ReadRoundEnd(BitStream& s, RoundEndValues& out);

struct ClockMessage {
  bool hasJump = false;
  float jump = 0.0f;
  bool hasPing = false;
  float sendTime = 0.0f;
  float estimate = 0.0f;
  bool hasAnswer = false;
  float answer[3] = {};
};
bool ReadClockMessage(BitStream& s, ClockMessage& out);
