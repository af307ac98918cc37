/*
 * Puts the round end and the session clock on the wire and keeps the pings that the clock's
 * answers are built from. A received ping goes through StorePing into a record stamped with its
 * arrival time, which marks the answer dirty. PackUpdate then looks up the peer's record and sends
 * back the differences. Clock times are seconds since the clock object was constructed. Writers
 * and readers must agree field for field, because only presence bits tell what follows.
 */
#include "net/game/net_round_clock.h"

#include <cmath>
#include <cstring>

#include "engine/clock.h"
#include "net/game/net_managers.h"
#include "net/game/round_end_broadcast.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/wire/bit_stream.h"

namespace {

constexpr int kTeamBits = 2;

double (*gClockSource)() = nullptr;

double ClockSeconds() { return gClockSource != nullptr ? gClockSource() : RQ::Clock_GetSeconds(); }

void WriteFloat(BitStream& s, float v) {
  // The float's bits are copied unchanged, so the reader gets exactly the value written.
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  s.WriteBits(bits, 32);
}

float ReadFloat(BitStream& s) {
  const uint32_t bits = s.ReadBits(32);
  float v = 0.0f;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

// Null goes back to the engine clock. A NetClock keeps the base it took at construction, so
// changing the source under a live one makes its Now() jump.
void SetNetClockSource(double (*seconds)()) { gClockSource = seconds; }

// ---- the round end ----------------------------------------------------------------------------

void WriteRoundEnd(BitStream& s, const RoundEndValues& v) {
  s.WriteBits(static_cast<uint32_t>(v.winningTeam), kTeamBits);
  if (s.WriteBool(v.winnerNetId != kNoNetId)) s.WriteNetId(v.winnerNetId);
  WriteFloat(s, v.delayTicks);
  s.WriteBool(v.freeze != 0);
  s.WriteBool(v.outcome != 0);
  s.WriteBool(v.changeMap != 0);
  s.WriteBool(v.restart != 0);
  s.WriteCompactInt(static_cast<int32_t>(v.nextMapCode));
}

bool ReadRoundEnd(BitStream& s, RoundEndValues& out) {
  out.winningTeam = static_cast<int32_t>(s.ReadBits(kTeamBits));
  // The id is on the wire only behind its bit, so none is set first.
  out.winnerNetId = kNoNetId;
  if (s.ReadBool()) s.ReadNetId(out.winnerNetId);
  out.delayTicks = ReadFloat(s);
  out.freeze = s.ReadBool() ? 1 : 0;
  out.outcome = s.ReadBool() ? 1 : 0;
  out.changeMap = s.ReadBool() ? 1 : 0;
  out.restart = s.ReadBool() ? 1 : 0;
  int32_t next = 0;
  s.ReadCompactInt(next);
  out.nextMapCode = static_cast<uint32_t>(next);
  // The output is filled in even when this returns false; callers must look at the result before
  // using it.
  return !s.HasReadError();
}

void NetRoundEnd::Send(const RoundEndValues& values, uint32_t peerMask) {
  NetSender* sender = GetNetSender();
  if (sender == nullptr || peerMask == 0) return;
  WriteRoundEnd(sender->BeginMessage(*this, peerMask), values);
  sender->SendMessage();
}

void NetRoundEnd::OnMessage(uint8_t, BitStream* stream, NetObject*, bool) {
  // Round ends go from the server only: a console's is read and changes nothing.
  if (stream == nullptr) return;
  RoundEndValues ignored;
  ReadRoundEnd(*stream, ignored);
}

// ---- the clock --------------------------------------------------------------------------------

NetClock::NetClock()
    : NetFamilyObject(kFamilyPriorityQuiet, kClassId, GivenNetId{kNetId}, &NetClock::OnMessage,
                      kFamilyLevelJoined, 0xFFFFFFFF),
      base_(ClockSeconds()) {}

double NetClock::Now() const { return ClockSeconds() - base_; }

uint32_t NetClock::PackUpdate(uint8_t peerIndex, BitStream& s, uint32_t pending, bool full) {
  const double now = Now();
  // One reading of the time serves every field, so the ping and the answer in one update agree.
  const float nowF = static_cast<float>(now);
  uint32_t written = 0;
  if (s.WriteBool((pending & kDirtyJump) != 0)) {
    WriteFloat(s, jump_);
    written |= kDirtyJump;
  }
  if (s.WriteBool((pending & kDirtyPing) != 0)) {
    WriteFloat(s, nowF);
    WriteFloat(s, latency_ + nowF);
    written |= kDirtyPing;
  }
  const PingRecord* answer = nullptr;
  if ((pending & kDirtyAnswer) != 0) {
    // The answer counts as written even if no live record is found, so a peer without a recent
    // ping does not keep it pending.
    written |= kDirtyAnswer;
    for (const PingRecord& r : records_) {
      if (r.peer == peerIndex && static_cast<double>(r.receiveTime) > now - kPingLifeSeconds) {
        answer = &r;
        break;
      }
    }
  }
  if (s.WriteBool(answer != nullptr)) {
    WriteFloat(s, answer->sendTime);
    // A ping sent at 5.0 with estimate 5.05, received at 7.0 and answered at 7.5, gives 5.0, -1.95
    // and 0.5.
    WriteFloat(s, answer->estimate - answer->receiveTime);
    WriteFloat(s, nowF - answer->receiveTime);
  }
  if (full) written |= 0xFFFFFF00u;
  return written;
}

bool ReadClockMessage(BitStream& s, ClockMessage& out) {
  out.hasJump = s.ReadBool();
  if (out.hasJump) out.jump = ReadFloat(s);
  out.hasPing = s.ReadBool();
  if (out.hasPing) {
    out.sendTime = ReadFloat(s);
    out.estimate = ReadFloat(s);
  }
  out.hasAnswer = s.ReadBool();
  if (out.hasAnswer) {
    for (float& f : out.answer) f = ReadFloat(s);
  }
  return !s.HasReadError();
}

void NetClock::OnMessage(uint8_t sender, BitStream* stream, NetObject* target, bool) {
  if (stream == nullptr) return;
  ClockMessage m;
  if (!ReadClockMessage(*stream, m)) return;
  auto* clock = dynamic_cast<NetClock*>(target);
  // The jump and the answer are a console's own business; only its ping is kept.
  if (clock == nullptr || !m.hasPing) return;
  // Stored times are sent back in the answer, so a NaN or an infinity is dropped here.
  if (!std::isfinite(m.sendTime) || !std::isfinite(m.estimate)) return;
  clock->StorePing(sender, m.sendTime, m.estimate);
}

void NetClock::StorePing(uint8_t peer, float sendTime, float estimate) {
  if (peer >= kPingRecords) return;
  const double now = Now();
  const float nowF = static_cast<float>(now);
  int chosen = -1;
  // The first slot that is the peer's own or has expired wins. If slot 1 has expired and peer 3
  // has its record in slot 4, the new ping goes to slot 1 and the loop below clears slot 4.
  for (int i = 0; i < kPingRecords && chosen < 0; ++i) {
    const PingRecord& r = records_[i];
    if (r.peer == peer || static_cast<double>(r.receiveTime) < now - kPingLifeSeconds) chosen = i;
  }
  // With every slot held by another peer's live ping, this one is dropped.
  if (chosen < 0) return;
  records_[chosen] = PingRecord{peer, sendTime, estimate, nowF};
  dirtyMask |= kDirtyAnswer;
  // One live record a peer.
  for (int i = chosen + 1; i < kPingRecords; ++i) {
    if (records_[i].peer == peer && records_[i].receiveTime != nowF) records_[i] = PingRecord{};
  }
}

// Answers are matched by peer index alone, so a later peer with the same index would otherwise be
// answered from the old one's ping.
void NetClock::ForgetPeer(int32_t peer) {
  for (PingRecord& r : records_) {
    if (static_cast<int32_t>(r.peer) == peer) r = PingRecord{};
  }
}
