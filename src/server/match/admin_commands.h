#pragma once

#include <cstdint>
#include <functional>

#include "net/game/net_family.h"
#include "server/base/command_line.h"

// Administrator commands, kicks, bans and votes: message 15 of the administrator-command
// object, both ways. Every command acts for the sender's own avatar (found by the player index
// of the session, never by a field of the message); bans and offences name the lobby account
// of the target's peer, not the name a console chose.

class BitStream;
class VoteState;
struct ServerAvatar;
struct BanOffenceRecord;

enum AdminSubcommand : uint8_t {
  kAdminLogin = 1,
  kAdminChangeMap = 2,
  kAdminKick = 3,
  kAdminBan = 4,
  kAdminCallVote = 5,
  kAdminCastVote = 6,
  kAdminKicked = 7,
  kAdminBanned = 8,
  kAdminVoteStarted = 9,
  kAdminVoteEnded = 10,
  kAdminLoginAccepted = 11,
  kAdminLoginRefused = 12,
  kAdminAllReady = 13,
  kAdminMapCode = 14,
};

// The ban codes of subcommand 8, by offence count 0 to 3; from the fifth ban on the code stays
// permanent and nothing more is queued.
enum AdminBanCode : uint8_t {
  kBanCodeOneDay = 1,
  kBanCodeSevenDays = 2,
  kBanCodeThirtyDays = 3,
  kBanCodePermanent = 4,
};

// Administrator log-ins per lobby account: after this many failed attempts in a row, further
// attempts are refused without comparing until the lock has run out. Every attempt is
// answered; a refused burst gives one log line. Leaving and joining again does not reset it.
constexpr int kAdminLoginFailuresAllowed = 3;
constexpr uint32_t kAdminLoginLockMs = 30000;
// Accounts whose failures are remembered at once; a stale record makes room first.
constexpr int kAdminLoginRecords = 64;

// Field sizes of message 15, terminating zero included.
constexpr int kAdminPasswordChars = kAdminPasswordFieldChars;
constexpr int kAdminTargetNameSize = 13;
constexpr int kAdminMapTextSize = 8;

// What the commands need from the rest of the server. The defaults reach the command line,
// the online server and the round end; tests install their own.
struct AdminServices {
  // The "-adminpwd:" value (empty: every log-in is refused).
  std::function<const char*()> adminPassword;
  // The lobby account of a player's peer; null when it has none.
  std::function<const char*(int32_t playerIndex)> peerPersona;
  // Queues a ban for the online service (days 0: permanent).
  std::function<bool(const char* account, uint32_t days)> queueBan;
  // The 32 offence records.
  std::function<BanOffenceRecord*()> offenceRecords;
  // Makes the level of that name current (when the list has it) and ends the round.
  std::function<void(const char* levelName)> changeLevel;
  // Removes a player's lobby client from the hosted game.
  std::function<void(int32_t playerIndex)> removeClient;
};

// Installs the services; an empty entry keeps the default.
void InstallAdminServices(AdminServices services);
// Back to the defaults.
void ResetAdminServices();
// Forgets every account's failed log-ins and locks (they live as long as the program).
void ResetAdminLoginLimits();
const AdminServices& GetAdminServices();

// Offences per account; lives as long as the program, never saved.
class BanOffenceTable {
 public:
  static constexpr int kRecords = 32;
  static constexpr int kNameChars = 16;

  explicit BanOffenceTable(BanOffenceRecord* records) : records_(records) {}
  // 0 when the account has no record.
  int32_t GetCount(const char* name) const;
  // A full table records nothing for a new name.
  void AddOffence(const char* name);

 private:
  BanOffenceRecord* records_;
};

// The session singleton of family 15 (owner 255, serial 15), made by the network's managers
// through the maker the server installs; its handler is registered at start-up.
class AdminCommandManager : public NetFamilyObject {
 public:
  static constexpr uint32_t kClassId = 15;
  AdminCommandManager()
      : NetFamilyObject(kFamilyPriorityQuiet, kClassId, kNetOwnerNobody, nullptr,
                        kFamilyLevelJoined) {}

  // A kicked console is expected to leave on its own; one that has not left this long after
  // the kick is removed from the hosted game.
  static constexpr uint32_t kKickGraceMs = 3000;

  // To the target's peer: 7 for reason 0, else 8 and the reason (ban code). Arms the kick timer.
  static void SendKick(const ServerAvatar& target, uint8_t reason);
  static void SendVoteStarted(uint8_t type, const char* subject);
  static void SendVoteResult(bool passed);
  // Every peer: the round starts.
  static void SendAllReady();
  // One peer: the current map code.
  static void SendMapCode(int32_t playerIndex, int32_t mapCode);
  static void SendLoginAnswer(int32_t playerIndex, bool accepted);

  // Every network tick: removes kicked players whose grace ran out.
  static void Update();
  static int32_t PendingKicks();
};

namespace NetGame {
// One peer alone: code 14 and the value as a compact integer (the join refusal with the map).
void SendGameEvent(int32_t playerIndex, int32_t value);
}  // namespace NetGame

// The handler of message 15. `sender` is the session's player index of the peer that sent it.
// A message cut short, or one for an absent object, is dropped whole.
void ServerCommandHandler(int32_t sender, BitStream& stream, AdminCommandManager* object);
// Subcommand 5, after its subcommand byte. Votes go to the session's vote object
// (GetVoteState); without one nothing starts.
void CallVoteCommand(int32_t sender, BitStream& stream, AdminCommandManager* object);

// Installs the vote's end hooks: the result to every peer, the kick, the map change.
void ConnectVoteState(VoteState& state);
// The session's vote object, made with the game's network objects and deleted first among
// them: created connected and installed (once), then gone with any vote in progress.
void CreateSessionVoteState();
void DestroySessionVoteState();
// The network tick's last step: the session's vote (when there is one), then the kicks.
void AdminCommands_NetTick();
