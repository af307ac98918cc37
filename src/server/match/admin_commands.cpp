/*
 * Handles administrator log-ins, map changes, kicks, bans and votes, which share one network
 * message whose leading byte selects the subcommand. A received command has its fields read first,
 * is matched to the sender's avatar and only then acts, answering through the Send helpers. One
 * function-local state holds the replaceable services, the kicks still in their grace period and
 * the failed log-ins. Sending a kick also queues an entry, and the network tick later removes that
 * player's client if he is still present. A vote's outcome returns through hooks and ends in the
 * same kick and map-change code.
 */
#include "server/match/admin_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "net/game/avatar_manager.h"
#include "net/link/net_sender.h"
#include "net/session/net_driver.h"
#include "net/session/session_info.h"
#include "net/wire/bit_stream.h"
#include "object/scene/scene_root.h"
#include "online/core/sdk_core.h"
#include "online/links/conn_api.h"
#include "platform/tick_time.h"
#include "player/player.h"
#include "server/base/command_line.h"
#include "server/base/server_log.h"
#include "server/data/level_list.h"
#include "server/match/round_end.h"
#include "server/match/vote_state.h"
#include "server/online/online_server.h"
#include "server/online/server_lobby.h"

namespace {

// The session's avatars; none while the network's managers do not exist.
ServerAvatar* FindAdminAvatarByNetId(uint32_t netId) {
  AvatarManager* avatars = GetAvatarManager();
  return avatars != nullptr ? avatars->FindByNetId(netId) : nullptr;
}
ServerAvatar* FindAdminAvatarByPlayerIndex(int32_t playerIndex) {
  AvatarManager* avatars = GetAvatarManager();
  return avatars != nullptr ? avatars->FindByPlayerIndex(playerIndex) : nullptr;
}
// The join serial narrows the match to one stay in the session, so a caller holding an old pair
// gets null instead of whoever uses that id now.
ServerAvatar* FindAdminAvatarByJoin(uint32_t netId, uint32_t joinSerial) {
  AvatarManager* avatars = GetAvatarManager();
  return avatars != nullptr ? avatars->FindByJoin(netId, joinSerial) : nullptr;
}

}  // namespace

namespace {

// An administrator's or a vote's map change ends the round after 5 s.
constexpr float kMapChangeDelayTicks = 299.7f;

// A kick whose message has gone out but whose player may still be connected. The id and join
// serial together name one stay; kickedAt is the SDK tick from which the grace period runs.
struct PendingKick {
  uint32_t netId;
  uint32_t joinSerial;
  uint32_t kickedAt;
};

// Failed log-ins of one lobby account ("" for players without one, who share it).
struct AdminLoginLimit {
  std::string account;
  // Counts failures in a row. A success deletes the whole record, and a stale record is started
  // afresh by the next failure.
  int failures = 0;
  uint32_t lastFailure = 0;
  bool locked = false;
  uint32_t lockedAt = 0;
  // Set once the first refusal of the current lock has been logged, so that repeated attempts do
  // not fill the log.
  bool burstLogged = false;
};

// Shared by all functions here. Resetting the services leaves kicks and log-in records alone, and
// clearing the log-in records leaves the other two alone.
struct AdminState {
  AdminServices services;
  std::vector<PendingKick> kicks;
  std::vector<AdminLoginLimit> logins;
};

AdminServices DefaultServices() {
  AdminServices s;
  s.adminPassword = [] { return static_cast<const char*>(gCommandLineBuffers.adminPassword); };
  s.peerPersona = [](int32_t playerIndex) { return FindPeerPersona(playerIndex); };
  // Without a lobby the ban is not queued and the result is false.
  s.queueBan = [](const char* account, uint32_t days) {
    ServerLobby* lobby = OnlineServer::Lobby();
    return lobby != nullptr && lobby->QueueBan(account, days);
  };
  s.offenceRecords = [] { return OnlineServer::BanOffenceTable(); };
  // Both calls are made unconditionally: the round ends even when the name selected no new level.
  s.changeLevel = [](const char* levelName) {
    GetLevelList().MakeCurrentByName(levelName);
    EndRound(0, GetPlayerByIndex(0), kMapChangeDelayTicks, 1, 1, 1);
  };
  s.removeClient = [](int32_t playerIndex) {
    // Goes through the installed services at call time, so a replaced peerPersona is used here
    // too. The lookup must not move into DefaultServices itself, which runs while State() is still
    // being initialised.
    const char* persona = GetAdminServices().peerPersona(playerIndex);
    ServerLobby* lobby = OnlineServer::Lobby();
    if (persona != nullptr && lobby != nullptr) ConnApiRemoveClient(lobby->Conn(), persona, -1);
  };
  return s;
}

// Built on first use, so the services are ready whichever function is called first.
AdminState& State() {
  static AdminState state{DefaultServices(), {}, {}};
  return state;
}

// Overwrites a slot only when the given function is not empty. The slots therefore never become
// empty through installation.
template <typename F>
void Keep(F& slot, F& given) {
  if (given) slot = std::move(given);
}

// Sends one message of the administrator-command object: the subcommand, then `body`.
template <typename Body>
void Send(PeerMask mask, uint8_t subcommand, Body body) {
  // Without a network sender the message is dropped silently; callers are not told.
  NetSender* sender = GetNetSender();
  if (sender == nullptr) return;
  BitStream& stream = sender->BeginMessage(kNetMessageAdminCommand, mask);
  stream.WriteBits(static_cast<uint32_t>(subcommand), 8);
  // The body runs before Send returns, between opening and sending the message, which is why
  // callers may capture their arguments by reference. It must write its fields in the order the
  // receiver reads them.
  body(stream);
  sender->SendMessage();
}

void Send(PeerMask mask, uint8_t subcommand) {
  Send(mask, subcommand, [](BitStream&) {});
}

// Fixed 12 bytes, zero after the text: the comparison does not depend on where they differ.
bool PasswordMatches(const char* expected, const char* received) {
  // An unset password has to fail here: two empty texts would otherwise compare equal and accept a
  // blank log-in.
  if (expected == nullptr || expected[0] == '\0' || received == nullptr) return false;
  unsigned char a[kAdminPasswordChars] = {};
  unsigned char b[kAdminPasswordChars] = {};
  std::memcpy(a, expected, strnlen(expected, kAdminPasswordChars));
  std::memcpy(b, received, strnlen(received, kAdminPasswordChars));
  unsigned char difference = 0;
  // Collects the differing bits of all positions without leaving early. For "abc" against "abd"
  // the third byte gives 0x63 ^ 0x64 = 0x07, which stays set whatever the later bytes add.
  for (int i = 0; i < kAdminPasswordChars; ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Used by both the administrator's command and a passed vote, so rights must be checked by the
// caller. The text "12" becomes the level name "2_12".
void ChangeMap(const char* mapText) {
  // The three extra bytes leave room for the "2_" prefix and the terminating zero.
  char levelName[VoteState::kSubjectSize + 3];
  std::snprintf(levelName, sizeof levelName, "2_%s", mapText);
  if (State().services.changeLevel) State().services.changeLevel(levelName);
}

struct BanStep {
  uint32_t days;
  uint8_t code;
};
// By offence count 0 to 3.
constexpr BanStep kBanLadder[] = {{1, kBanCodeOneDay},
                                  {7, kBanCodeSevenDays},
                                  {30, kBanCodeThirtyDays},
                                  {0, kBanCodePermanent}};

// A record that no longer holds anything back: its lock ran out, or its last failure is old
// enough that the next one starts the count again.
bool LoginLimitStale(const AdminLoginLimit& limit, uint32_t now) {
  // A locked record is measured from the start of its lock, an unlocked one from its latest
  // failure. With the 30000 ms limit, a failure at tick 20000 goes stale at 50000.
  return TickReached(now, (limit.locked ? limit.lockedAt : limit.lastFailure) + kAdminLoginLockMs);
}

// The pointer leads into the vector, so adding or erasing a record may invalidate it.
AdminLoginLimit* FindLoginLimit(const std::string& account) {
  for (AdminLoginLimit& limit : State().logins) {
    if (limit.account == account) return &limit;
  }
  return nullptr;
}

// The caller must have found no record for this account, since no check for a duplicate is made.
// The returned reference holds only until the vector changes again.
AdminLoginLimit& AddLoginLimit(const std::string& account, uint32_t now) {
  std::vector<AdminLoginLimit>& logins = State().logins;
  if (static_cast<int>(logins.size()) >= kAdminLoginRecords) {
    // Stale records go first because dropping them changes no decision: the next failure would
    // restart their count anyway.
    auto stale = [now](const AdminLoginLimit& l) { return LoginLimitStale(l, now); };
    logins.erase(std::remove_if(logins.begin(), logins.end(), stale), logins.end());
  }
  if (static_cast<int>(logins.size()) >= kAdminLoginRecords) {
    // More accounts failing at once than there are records (players come and go): the
    // oldest record goes, which lets at most that account try early.
    auto since = [now](const AdminLoginLimit& l) {
      // Unsigned subtraction gives the right age even when the tick counter has wrapped: now 5 and
      // a failure at 0xFFFFFFFB give 10.
      return static_cast<uint32_t>(now - (l.locked ? l.lockedAt : l.lastFailure));
    };
    logins.erase(std::max_element(logins.begin(), logins.end(),
                                  [&](const AdminLoginLimit& a, const AdminLoginLimit& b) {
                                    return since(a) < since(b);
                                  }));
  }
  logins.push_back(AdminLoginLimit{});
  logins.back().account = account;
  return logins.back();
}

// Call only when LoginLocked has returned false: a record still marked locked is then one whose
// lock has run out, and it is restarted below.
void RecordFailedLogin(const std::string& account, uint32_t now) {
  AdminLoginLimit* limit = FindLoginLimit(account);
  if (limit == nullptr) limit = &AddLoginLimit(account, now);
  // A new record has no failures and a zero lastFailure, so its age means nothing; the failures
  // test keeps it out of the stale check.
  if (limit->locked || (limit->failures > 0 && LoginLimitStale(*limit, now))) {
    *limit = AdminLoginLimit{account};
  }
  ++limit->failures;
  // Each failure moves the window. Failures at 0 s, 29 s and 58 s are each within 30 s of the one
  // before, so they count as 1, 2 and 3, and the third starts the lock.
  limit->lastFailure = now;
  if (limit->failures >= kAdminLoginFailuresAllowed) {
    limit->locked = true;
    limit->lockedAt = now;
    limit->burstLogged = false;
  }
}

// True while the account's lock runs; the first refusal of a lock is logged.
bool LoginLocked(const std::string& account, uint32_t now, const char* playerName) {
  AdminLoginLimit* limit = FindLoginLimit(account);
  if (limit == nullptr || !limit->locked) return false;
  // An expired lock stays in its record until the next failure replaces it or a success deletes
  // it, so the time must be tested as well as the flag.
  if (TickReached(now, limit->lockedAt + kAdminLoginLockMs)) return false;
  if (!limit->burstLogged) {
    limit->burstLogged = true;
    GetServerLog().Log(kLogAdmin,
                       "Player '%s' denied administrator rights. Too many failed attempts, "
                       "further attempts refused for %d seconds\n",
                       playerName, static_cast<int>(kAdminLoginLockMs / 1000));
  }
  return true;
}

void ForgetLoginFailures(const std::string& account) {
  std::vector<AdminLoginLimit>& logins = State().logins;
  logins.erase(std::remove_if(logins.begin(), logins.end(),
                              [&](const AdminLoginLimit& l) { return l.account == account; }),
               logins.end());
}

// Checks the lock first, then the password, and sends an answer on either path. During a lock even
// the right password is refused, and such attempts neither add a failure nor lengthen the lock.
void Login(const ServerAvatar& sender, const char* password) {
  const AdminServices& s = State().services;
  // Counted per lobby account, which a player keeps when he leaves and joins again.
  const char* persona = s.peerPersona ? s.peerPersona(sender.PlayerIndex()) : nullptr;
  const std::string account = persona != nullptr ? persona : "";
  const uint32_t now = GetSdkTick();
  if (LoginLocked(account, now, sender.Name())) {
    // Refused without comparing: a guess at message rate learns nothing.
    AdminCommandManager::SendLoginAnswer(sender.PlayerIndex(), false);
    return;
  }
  const bool accepted = PasswordMatches(s.adminPassword ? s.adminPassword() : nullptr, password);
  if (accepted) {
    GetServerLog().Log(kLogAdmin, "Administrator '%s' has logged in\n", sender.Name());
    // The sender is passed as const, so the avatar is looked up again to get one that can be
    // changed. This flag is what the later commands test.
    if (ServerAvatar* self = FindAdminAvatarByNetId(sender.netId)) self->administrator = 1;
    ForgetLoginFailures(account);
  } else {
    GetServerLog().Log(kLogAdmin,
                       "Player '%s' denied administrator rights. Password does not match\n",
                       sender.Name());
    RecordFailedLogin(account, now);
  }
  AdminCommandManager::SendLoginAnswer(sender.PlayerIndex(), accepted);
}

// Returns silently, without an answer, when the sender targets himself, lacks rights, or the index
// and name do not describe the same player. The name check catches a slot that changed hands after
// the administrator picked it.
void KickOrBan(const ServerAvatar& sender, int32_t targetIndex, const char* targetName,
               bool ban) {
  if (targetIndex == sender.PlayerIndex() || sender.administrator == 0) return;
  ServerAvatar* target = FindAdminAvatarByPlayerIndex(targetIndex);
  // The name he is shown by, which a rename changes: the name of his join no longer counts.
  if (target == nullptr || !target->IsNamed(targetName)) return;
  GetServerLog().Log(kLogAdmin, "Administrator '%s' has kicked player '%s'\n", sender.Name(),
                     target->Name());
  GetServerLog().Log(kLogPlayer, "Player '%s' has been kicked from the server\n",
                     target->Name());
  const AdminServices& s = State().services;
  // Stays null for a plain kick, so kicks and bans without a known account share the branch below,
  // which records no offence and queues nothing.
  const char* account = ban && s.peerPersona ? s.peerPersona(targetIndex) : nullptr;
  if (account == nullptr || account[0] == '\0') {
    // Without the lobby's account a ban would hit whoever chose that name.
    AdminCommandManager::SendKick(*target, 0);
    return;
  }
  BanOffenceTable offences(s.offenceRecords ? s.offenceRecords() : nullptr);
  // Read before this ban is added, so the count is that of earlier bans. The first ban finds 0 and
  // gives 1 day, the second 7, the third 30, and the fourth is permanent.
  const int32_t count = offences.GetCount(account);
  uint8_t code = kBanCodePermanent;
  // Also guards the array index, as the ladder has four steps. From a count of 4 on, the code
  // stays permanent and no further ban is queued.
  if (count < 4) {
    const BanStep& step = kBanLadder[count];
    code = step.code;
    if (step.days != 0) {
      GetServerLog().Log(kLogPlayer, "Player '%s' has been banned from the server for %d days\n",
                         account, static_cast<int>(step.days));
    } else {
      GetServerLog().Log(kLogPlayer, "Player '%s' has been banned from the server permanently\n",
                         account);
    }
    if (s.queueBan) s.queueBan(account, step.days);
  }
  AdminCommandManager::SendKick(*target, code);
  offences.AddOffence(account);
}

}  // namespace

// Works on the services installed at the moment, so successive calls add up: an entry left empty
// keeps an earlier replacement, not necessarily the default.
void InstallAdminServices(AdminServices given) {
  AdminServices& s = State().services;
  Keep(s.adminPassword, given.adminPassword);
  Keep(s.peerPersona, given.peerPersona);
  Keep(s.queueBan, given.queueBan);
  Keep(s.offenceRecords, given.offenceRecords);
  Keep(s.changeLevel, given.changeLevel);
  Keep(s.removeClient, given.removeClient);
}

void ResetAdminServices() { State().services = DefaultServices(); }

void ResetAdminLoginLimits() { State().logins.clear(); }

// The reference stays valid for the whole run, but what it shows changes with each installation or
// reset.
const AdminServices& GetAdminServices() { return State().services; }

// --- offence table -------------------------------------------------------------------------

int32_t BanOffenceTable::GetCount(const char* name) const {
  if (records_ == nullptr || name == nullptr || name[0] == '\0') return 0;
  for (int i = 0; i < kRecords; ++i) {
    const BanOffenceRecord& r = records_[i];
    // Compares at most 16 characters, the length that is stored, so longer accounts that agree in
    // their first 16 share one record.
    if (r.name[0] != '\0' && std::strncmp(r.name, name, kNameChars) == 0) return r.count;
  }
  return 0;
}

void BanOffenceTable::AddOffence(const char* name) {
  if (records_ == nullptr || name == nullptr || name[0] == '\0') return;
  BanOffenceRecord* free = nullptr;
  for (int i = 0; i < kRecords; ++i) {
    BanOffenceRecord& r = records_[i];
    if (r.name[0] == '\0') {
      // Only remembers the first empty slot and keeps scanning, because the name may still have a
      // record further on; taking the slot at once could create a second one.
      if (free == nullptr) free = &r;
    } else if (std::strncmp(r.name, name, kNameChars) == 0) {
      // Stops at 255. Wrapping to 0 would put the account back on the first step of the ban
      // ladder.
      if (r.count < UINT8_MAX) ++r.count;
      return;
    }
  }
  if (free == nullptr) return;
  // Clears the whole field first, as the copy below adds no terminating zero and a shorter name
  // relies on the cleared bytes.
  std::memset(free->name, 0, sizeof free->name);
  std::memcpy(free->name, name, strnlen(name, kNameChars));
  free->count = 1;
}

// --- senders -------------------------------------------------------------------------------

void AdminCommandManager::SendKick(const ServerAvatar& target, uint8_t reason) {
  const PeerMask mask = PeerMaskOf(target.PlayerIndex());
  if (reason == 0) {
    Send(mask, kAdminKicked);
  } else {
    Send(mask, kAdminBanned, [reason](BitStream& s) { s.WriteBits(reason, 8); });
  }
  AdminState& state = State();
  for (const PendingKick& k : state.kicks) {
    if (k.netId == target.netId && k.joinSerial == target.joinSerial) return;
  }
  state.kicks.push_back({target.netId, target.joinSerial, GetSdkTick()});
}

void AdminCommandManager::SendVoteStarted(uint8_t type, const char* subject) {
  Send(PeerMaskExcept(255), kAdminVoteStarted, [&](BitStream& s) {
    s.WriteBits(type, 8);
    s.WriteString(subject);
  });
}

void AdminCommandManager::SendVoteResult(bool passed) {
  Send(PeerMaskExcept(255), kAdminVoteEnded, [passed](BitStream& s) { s.WriteBool(passed); });
}

void AdminCommandManager::SendAllReady() { Send(PeerMaskExcept(255), kAdminAllReady); }

void AdminCommandManager::SendMapCode(int32_t playerIndex, int32_t mapCode) {
  Send(PeerMaskOf(playerIndex), kAdminMapCode,
       [mapCode](BitStream& s) { s.WriteCompactInt(mapCode); });
}

void AdminCommandManager::SendLoginAnswer(int32_t playerIndex, bool accepted) {
  Send(PeerMaskOf(playerIndex), accepted ? kAdminLoginAccepted : kAdminLoginRefused);
}

// Kicks come due kKickGraceMs after they were queued: one from tick 10000 is handled in the first
// update at or after 13000.
void AdminCommandManager::Update() {
  AdminState& state = State();
  if (state.kicks.empty()) return;
  const uint32_t now = GetSdkTick();
  // Due entries leave the shared list before any service is called, so a service that queues
  // another kick cannot invalidate the loop over that list.
  std::vector<PendingKick> due;
  for (auto it = state.kicks.begin(); it != state.kicks.end();) {
    if (TickReached(now, it->kickedAt + kKickGraceMs)) {
      due.push_back(*it);
      it = state.kicks.erase(it);
    } else {
      ++it;
    }
  }
  for (const PendingKick& k : due) {
    // Gone already: the console left as asked (a later player of that id is not the one).
    const ServerAvatar* avatar = FindAdminAvatarByJoin(k.netId, k.joinSerial);
    if (avatar != nullptr && state.services.removeClient) {
      state.services.removeClient(avatar->PlayerIndex());
    }
  }
}

int32_t AdminCommandManager::PendingKicks() { return static_cast<int32_t>(State().kicks.size()); }

void NetGame::SendGameEvent(int32_t playerIndex, int32_t value) {
  AdminCommandManager::SendMapCode(playerIndex, value);
}

// --- handlers ------------------------------------------------------------------------------

void ServerCommandHandler(int32_t sender, BitStream& stream, AdminCommandManager* object) {
  uint32_t subcommand = 0;
  if (!stream.ReadBits(subcommand, 8)) return;
  // Handed over before the common fields are read, because a vote's fields depend on a type byte
  // that follows.
  if (subcommand == kAdminCallVote) {
    CallVoteCommand(sender, stream, object);
    return;
  }
  // Every field first: a message cut short is dropped whole.
  char text[VoteState::kSubjectSize] = {};
  uint32_t targetIndex = 0;
  bool yes = false;
  int32_t ignored = 0;
  switch (subcommand) {
    case kAdminLogin:
      stream.ReadString(text, kAdminPasswordChars + 1);
      break;
    case kAdminChangeMap:
      stream.ReadString(text, kAdminMapTextSize);
      break;
    case kAdminKick:
    case kAdminBan:
      stream.ReadBits(targetIndex, 8);
      stream.ReadString(text, kAdminTargetNameSize);
      break;
    case kAdminCastVote:
      stream.ReadBool(yes);
      break;
    case kAdminMapCode:
      // The value is read past and dropped: the server sends this code and does nothing on
      // receiving it.
      stream.ReadCompactInt(ignored);
      return;
    default:
      return;
  }
  // One check covers all the reads above, whose own results are not tested. It must stay ahead of
  // the second switch so that half-read fields are never acted on.
  if (stream.HasReadError() || object == nullptr) return;
  ServerAvatar* avatar = FindAdminAvatarByPlayerIndex(sender);
  if (avatar == nullptr) return;
  switch (subcommand) {
    case kAdminLogin:
      Login(*avatar, text);
      break;
    case kAdminChangeMap:
      // The flag comes from the sender's own avatar, set by a successful log-in. Without it the
      // command is dropped with no answer.
      if (avatar->administrator == 0) return;
      GetServerLog().Log(kLogAdmin, "Administrator '%s' has changed the map to %s\n",
                         avatar->Name(), text);
      ChangeMap(text);
      break;
    case kAdminKick:
    case kAdminBan:
      KickOrBan(*avatar, static_cast<int32_t>(targetIndex), text, subcommand == kAdminBan);
      break;
    case kAdminCastVote:
      // Open to every player with an avatar; administrator rights are not needed. Without a vote
      // object the ballot is ignored.
      if (VoteState* vote = GetVoteState()) vote->CastVote(sender, yes);
      break;
    default:
      break;
  }
}

// Reads the fields for the vote's type, checks caller and target, then starts the vote and
// announces it to every peer. A refused call gets no answer.
void CallVoteCommand(int32_t sender, BitStream& stream, AdminCommandManager* object) {
  uint32_t type = 0;
  if (!stream.ReadBits(type, 8)) return;
  char subject[VoteState::kSubjectSize] = {};
  uint32_t targetIndex = 0;
  if (type == VoteState::kMapChange) {
    stream.ReadString(subject, sizeof subject);
  } else if (type == VoteState::kKick) {
    stream.ReadBits(targetIndex, 8);
    stream.ReadString(subject, sizeof subject);
  } else {
    // Its fields are unknown, so nothing after it can be read from the right bit: the packet
    // ends here.
    stream.SetReadError();
    return;
  }
  if (stream.HasReadError() || object == nullptr) return;
  const ServerAvatar* caller = FindAdminAvatarByPlayerIndex(sender);
  if (caller == nullptr) return;
  VoteState* vote = GetVoteState();
  // Tested only after the fields have been read, so a refused vote still leaves the stream behind
  // its own data.
  if (vote == nullptr || !vote->CanStartVote()) return;
  // Both stay 0 for a map vote, which has no target.
  uint32_t targetNetId = 0;
  uint32_t targetJoin = 0;
  if (type == VoteState::kKick) {
    if (static_cast<int32_t>(targetIndex) == sender) return;
    // The vote names the avatar it would kick: another name, or none there, starts nothing.
    const ServerAvatar* target =
        FindAdminAvatarByPlayerIndex(static_cast<int32_t>(targetIndex));
    if (target == nullptr || !target->IsNamed(subject)) return;
    // The vote keeps the id and join serial rather than the player index, so a player who takes
    // over the slot during the vote is not the one kicked.
    targetNetId = target->netId;
    targetJoin = target->joinSerial;
    // The vote and its log name him as he is shown.
    std::snprintf(subject, sizeof subject, "%s", target->Name());
  }
  vote->StartVote(type, subject, targetNetId, targetJoin);
  // Sends the subject as the vote object holds it, not the local buffer.
  AdminCommandManager::SendVoteStarted(static_cast<uint8_t>(type), vote->Subject());
}

void CreateSessionVoteState() {
  // A second call keeps the existing object, along with any vote in progress.
  if (GetVoteState() != nullptr) return;
  auto* state = new VoteState();
  // The hooks are connected before the object is published, so code that fetches it through
  // GetVoteState finds it ready to act.
  ConnectVoteState(*state);
  SetVoteState(state);
}

void DestroySessionVoteState() {
  VoteState* state = GetVoteState();
  // The shared pointer is cleared before the delete, so it never refers to a destroyed object.
  // With no vote object, both steps do nothing harmful.
  SetVoteState(nullptr);
  delete state;
}

// The vote runs first, so a kick it decides is already queued when the kicks are checked. That
// kick still gets its full grace period.
void AdminCommands_NetTick() {
  if (VoteState* vote = GetVoteState()) vote->Update();
  AdminCommandManager::Update();
}

void ConnectVoteState(VoteState& state) {
  VoteState::Hooks hooks;
  hooks.sendResult = [](bool passed) { AdminCommandManager::SendVoteResult(passed); };
  // If the target left during the vote, the lookup finds nobody and nothing happens. Reason 0
  // makes this a plain kick: no ban is queued and no offence is counted.
  hooks.kick = [](uint32_t netId, uint32_t join) {
    if (const ServerAvatar* target = FindAdminAvatarByJoin(netId, join)) {
      AdminCommandManager::SendKick(*target, 0);
    }
  };
  hooks.changeMap = [](const char* mapText) { ChangeMap(mapText); };
  state.SetHooks(std::move(hooks));
}
