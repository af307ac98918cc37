/*
 * Carries players' chat on the server: a typed line is parked in a small table, sent to an
 * external text filter, and broadcast only when the reply comes back under the line's key, while
 * hand signals skip the filter and are broadcast at once. The installed filter is copied into the
 * chat object as it is constructed, so a later install does not reach an object that already
 * exists. Sending checks the table's limits first and the sender's line credit last. A reply frees
 * its entry before its checks run, so a key can produce one broadcast at most. The state has no
 * lock, so calls must not overlap across threads.
 */
#include "net/game/net_chat.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/time_source.h"
#include "net/game/avatar_manager.h"
#include "net/game/net_game_services.h"
#include "net/game/net_managers.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/relay_limiter.h"
#include "net/session/session_info.h"
#include "net/session/session_manager.h"
#include "platform/print.h"

namespace {

NetChatFilter& InstalledFilter() {
  static NetChatFilter filter;
  return filter;
}

// Keys run on across chat objects, so that a reply meant for an earlier session's line finds
// no entry in a later one.
uint32_t NextChatKey() {
  // Zero is skipped when the counter wraps (4294967295 is followed by 1), because key 0 marks a
  // free entry.
  static uint32_t next = 0;
  if (++next == 0) ++next;
  return next;
}

int64_t NowNs() { return CurrentTimeSource().MonotonicNanoseconds(); }

const char* AccountOf(int32_t playerIndex) {
  SessionInfo* info = GetSessionInfo();
  const SessionInfo::PlayerSlot* slot = info != nullptr ? info->GetPlayerSlot(playerIndex) : nullptr;
  return slot != nullptr && slot->inUse != 0 ? slot->persona : "";
}

// A team-only line reaches the consoles of the sender's team, his own among them; in a game
// without teams it reaches every console.
PeerMask TeamMask(const ServerAvatar& sender) {
  const NetGameServices& services = GetNetGameServices();
  // An unset isTeamGame hook counts as a team game, so the line stays within the team rather than
  // going to everybody.
  if (services.isTeamGame != nullptr && !services.isTeamGame()) return PeerMaskExcept(255);
  PeerMask mask = PeerMaskOf(sender.PlayerIndex());
  AvatarManager* avatars = GetAvatarManager();
  for (int i = 0; avatars != nullptr && i < avatars->Count(); ++i) {
    const ServerAvatar* other = avatars->At(i);
    if (other != nullptr && other->team == sender.team) mask |= PeerMaskOf(other->PlayerIndex());
  }
  return mask;
}

}  // namespace

void InstallNetChatFilter(NetChatFilter filter) { InstalledFilter() = std::move(filter); }
bool NetChatFilterInstalled() { return static_cast<bool>(InstalledFilter().request); }

NetChat::NetChat()
    : NetFamilyObject(kFamilyPriorityObjective, kClassId, kNetOwnerNobody, nullptr,
                      kFamilyLevelPlaying),
      filter_(InstalledFilter()) {}

NetChat::~NetChat() {
  for (PendingEntry& entry : pending_) {
    if (entry.key != 0) Release(entry, true);
  }
}

// The bool after the net id selects the form: true is followed by the team flag and the string,
// false by the signal number. A reader must take the fields in this same order.
void WriteChatText(BitStream& stream, uint32_t senderNetId, bool teamOnly, const char* text) {
  stream.WriteNetId(senderNetId);
  stream.WriteBool(true);
  stream.WriteBool(teamOnly);
  stream.WriteString(text);
}

void WriteChatHandSignal(BitStream& stream, uint32_t senderNetId, int32_t signal) {
  stream.WriteNetId(senderNetId);
  stream.WriteBool(false);
  stream.WriteRangedInt(signal, 0, NetChat::kHandSignalMax);
}

void NetChat::Release(PendingEntry& entry, bool cancel) {
  // An ident of 0 means the filter has not yet returned an identifier, so there is nothing to
  // cancel. The hook runs before the entry is cleared because it needs both ident and key.
  if (cancel && entry.ident > 0 && filter_.cancel) filter_.cancel(entry.ident, entry.key);
  entry = PendingEntry{};
}

void NetChat::ExpirePending(int64_t now) {
  for (PendingEntry& entry : pending_) {
    if (entry.key != 0 && now - entry.sentNs >= kPendingLifeNs) {
      ++droppedReplies_;
      Release(entry, true);
    }
  }
}

int NetChat::PendingCount() const {
  int count = 0;
  for (const PendingEntry& entry : pending_) count += entry.key != 0 ? 1 : 0;
  return count;
}

const NetChat::PendingEntry* NetChat::FindPending(uint32_t key) const {
  // Without this check key 0 would match the first free entry and hand it out as a pending line.
  if (key == 0) return nullptr;
  for (const PendingEntry& entry : pending_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

NetChat::PendingEntry* NetChat::PendingOf(uint32_t key) {
  return const_cast<PendingEntry*>(static_cast<const NetChat*>(this)->FindPending(key));
}

// Credit is kept as nanoseconds and grows with the clock up to 10 s, four lines of 2.5 s. After
// four lines at once it is 0; a try 1 s later is refused but keeps that 1 s, so the next line
// passes 1.5 s after it. A successful call spends credit, so call it only once the other checks
// have passed.
bool NetChat::TakeLine(const ServerAvatar& sender, int64_t now) {
  const int32_t player = sender.PlayerIndex();
  if (player < 0 || player >= kPlayers) return false;
  LineBudget& budget = budgets_[player];
  const int64_t full = kLineBurst * kLineIntervalNs;
  // A newcomer at a leaver's index starts with a full budget.
  if (!budget.used || budget.joinSerial != sender.joinSerial) {
    budget = LineBudget{sender.joinSerial, true, full, now};
  }
  const int64_t grown = budget.creditNs + (now - budget.creditAt);
  budget.creditNs = grown > full ? full : grown;
  budget.creditAt = now;
  if (budget.creditNs < kLineIntervalNs) return false;
  budget.creditNs -= kLineIntervalNs;
  return true;
}

void NetChat::DropLine(const ServerAvatar& sender, int64_t now, const char* why) {
  ++droppedLines_;
  Warn(sender, now, why);
}

void NetChat::Warn(const ServerAvatar& sender, int64_t now, const char* why) {
  // The interval is shared by all players: after one player's warning, another's drop within the
  // minute is counted but not printed. The warned_ flag lets the first warning through whatever
  // the clock reads.
  if (warned_ && now - lastWarningNs_ < kWarningIntervalNs) return;
  warned_ = true;
  lastWarningNs_ = now;
  PRINT_print(kPrintChannelGeneral,
              "WARNING: chat of '%s' dropped (%s); %u lines and %u hand signals dropped so far\n",
              AccountOf(sender.PlayerIndex()), why, droppedLines_, droppedSignals_);
}

bool NetChat::SendText(const char* text, bool teamOnly, const ServerAvatar& sender) {
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length == 0 || length > static_cast<size_t>(kMaxText)) return false;
  // Without a filter no line can be broadcast: none is counted against the sender.
  if (!filter_.request) return false;
  const int64_t now = NowNs();
  // Runs before the table is scanned, so that entries past their life neither hold a slot nor
  // count against the sender.
  ExpirePending(now);
  int ownPending = 0;
  PendingEntry* free = nullptr;
  for (PendingEntry& entry : pending_) {
    if (entry.key == 0) {
      // Owners are compared instead of whole net ids, so lines sent under different net ids of the
      // same owner share one limit.
      if (free == nullptr) free = &entry;
    } else if (NetIdOwner(entry.senderNetId) == NetIdOwner(sender.netId)) {
      ++ownPending;
    }
  }
  if (ownPending >= kMaxPendingPerPlayer) {
    DropLine(sender, now, "two lines in the filter");
    return false;
  }
  if (free == nullptr) {
    DropLine(sender, now, "the filter is busy");
    return false;
  }
  // Asked last, so a line refused because the table is full costs no credit. A request that fails
  // further down has still spent it.
  if (!TakeLine(sender, now)) {
    DropLine(sender, now, "more than one line each 2.5 s");
    return false;
  }
  char request[kRequestSize];
  // For a team line "hello" from net id 0x2A this gives "10000002A hello": one digit, eight
  // hexadecimal digits and a blank make the ten characters that OnFilterReply compares and strips.
  std::snprintf(request, sizeof request, "%01d%08" PRIX32 " %s", teamOnly ? 1 : 0, sender.netId,
                text);
  // The entry is stored before the request goes out, because the completion may run inside the
  // call and must find its key.
  const uint32_t key = NextChatKey();
  *free = PendingEntry{key, 0, sender.netId, sender.joinSerial, teamOnly, now};
  const int32_t ident = filter_.request(request, key);
  // The completion may have come (and gone) already: only a still pending entry keeps the id.
  PendingEntry* entry = PendingOf(key);
  // No identifier was given, so the entry is cleared directly, without the cancel hook.
  if (ident <= 0) {
    if (entry != nullptr) *entry = PendingEntry{};
    return false;
  }
  if (entry != nullptr) entry->ident = ident;
  return true;
}

void NetChat::OnFilterFailed(uint32_t key) {
  PendingEntry* entry = PendingOf(key);
  if (entry == nullptr) return;
  ++droppedReplies_;
  // The request has already ended, so it is released without a cancel.
  Release(*entry, false);
}

bool NetChat::OnFilterReply(uint32_t key, const char* replyText) {
  PendingEntry* found = PendingOf(key);
  if (found == nullptr) {
    ++droppedReplies_;
    return false;
  }
  // Copied because Release resets the slot. Releasing at once leaves the slot free whichever
  // return below is taken.
  const PendingEntry entry = *found;
  Release(*found, false);
  if (replyText == nullptr) {
    PRINT_alert("Ignored 'filt' reply with no TEXT field\n");
    return false;
  }
  // The age is checked again here because ExpirePending runs only when somebody sends a line; a
  // quiet chat can still hold an entry older than 30 s.
  if (NowNs() - entry.sentNs >= kPendingLifeNs) {
    ++droppedReplies_;
    return false;
  }
  AvatarManager* avatars = GetAvatarManager();
  const ServerAvatar* sender =
      avatars != nullptr ? avatars->FindByJoin(entry.senderNetId, entry.joinSerial) : nullptr;
  if (sender == nullptr) {
    ++droppedReplies_;
    return false;
  }
  // The entry says who spoke and to whom. The reply's flag and id only echo them: a reply that
  // names another line's sender answers another request (the service answers in order, and
  // one it left unanswered shifts the rest) and is dropped rather than put in his mouth.
  char expected[kRequestPrefix + 1];
  std::snprintf(expected, sizeof expected, "%01d%08" PRIX32 " ", entry.teamOnly ? 1 : 0,
                entry.senderNetId);
  // A reply shorter than ten characters differs at its terminator and is dropped here, so the
  // offset used below stays inside the string.
  if (std::strncmp(replyText, expected, kRequestPrefix) != 0) {
    ++droppedReplies_;
    return false;
  }
  if (std::strlen(replyText) <= static_cast<size_t>(kRequestPrefix)) return false;
  char text[kMaxText + 1];
  // A filtered text that came back longer than 255 characters is cut to fit, not refused.
  std::snprintf(text, sizeof text, "%s", replyText + kRequestPrefix);
  NetSender* net = GetNetSender();
  if (net == nullptr) return false;
  // The team is read now, not when the line was typed: if the sender changed sides meanwhile, his
  // new team gets it.
  const PeerMask mask = entry.teamOnly ? TeamMask(*sender) : PeerMaskExcept(255);
  WriteChatText(net->BeginMessage(kNetMessageChat, mask), entry.senderNetId, entry.teamOnly, text);
  net->SendMessage();
  return true;
}

void NetChatFilterCompleted(uint32_t key, bool failed, const char* replyText) {
  NetChat* chat = GetNetChat();
  if (chat == nullptr) return;
  if (failed) {
    chat->OnFilterFailed(key);
  } else {
    chat->OnFilterReply(key, replyText);
  }
}

bool NetChat::RelayHandSignal(int32_t signal, const ServerAvatar& avatar) {
  // Keeps the value within the 0 to 14 range that WriteChatHandSignal passes to WriteRangedInt.
  if (signal < 0 || signal > kHandSignalMax) return false;
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return false;
  // Past the console's budget a signal is dropped: each goes to every player.
  const int32_t console = static_cast<int32_t>(NetIdOwner(avatar.netId));
  // Reached only once a net sender exists, so a signal that could not go out is never put to the
  // limiter.
  if (!GetSessionManager().Limiter().Allow(console, RelayFamily::kHandSignal)) {
    ++droppedSignals_;
    Warn(avatar, NowNs(), "more than one hand signal a second");
    return false;
  }
  WriteChatHandSignal(sender->BeginMessage(kNetMessageChat, PeerMaskExcept(255)), avatar.netId,
                      signal);
  sender->SendMessage();
  return true;
}
