// Runs a script of the Python client's avatar messages through the server's families and
// writes what the server packed and sent, for tests/tools/test_avatar_messages.py to compare
// with the Python side's own encoding. Skipped unless AGFX_AVATAR_SCRIPT names the script.
//
// Lines: "join O" (an avatar of player O, alive), "msg F S O HEX BITS" (family F from sender S
// to player O's object), "pack F O P PENDING" (its per-tick body for peer P), "sendtick O",
// "heal O AMOUNT", "hurt O AMOUNT", "counters O" (with the refused health claims), "create S
// HEX BITS" (message 8 from S to the avatar manager, whose avatars come from a pool here),
// "announce O", "all MASK". After each: "sent" lines, then "end".

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>
#include <sstream>
#include <string>

#include "net/game/avatar_manager.h"
#include "net/game/net_avatar.h"
#include "net/game/net_managers.h"
#include "net/wire/bit_stream.h"
#include "net_avatar_support.h"

namespace {

using net_avatar_test::AvatarPuppet;
using net_avatar_test::AvatarTestMessage;
using net_avatar_test::AvatarWorld;

std::string AvatarScriptHex(const uint8_t* data, size_t n) {
  std::string out;
  char byte[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", data[i]);
    out += byte;
  }
  return out.empty() ? "-" : out;
}

AvatarTestMessage AvatarScriptFromHex(const std::string& hex, int bits) {
  AvatarTestMessage m;
  m.bits = bits;
  if (hex == "-") return m;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    m.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return m;
}

NetObject* AvatarScriptMember(AvatarPuppet& a, int family) {
  switch (family) {
    case 16:
      return &a.GetPlayerInfo();
    case 17:
      return &a.GetLifeState();
    case 18:
      return &a.GetDamageState();
    default:
      return &a;
  }
}

std::vector<std::unique_ptr<AvatarPuppet>> gScriptPool;
NetAvatar* ScriptTake(const NetAvatarCreateRecord& r) {
  gScriptPool.push_back(std::make_unique<AvatarPuppet>(r));
  return gScriptPool.back().get();
}
void ScriptRelease(NetAvatar* avatar) {
  for (auto it = gScriptPool.begin(); it != gScriptPool.end(); ++it) {
    if (it->get() == avatar) {
      gScriptPool.erase(it);
      return;
    }
  }
}

TEST(AvatarWireScript, RunsThePythonClientsScript) {
  const char* scriptPath = std::getenv("AGFX_AVATAR_SCRIPT");
  const char* repliesPath = std::getenv("AGFX_AVATAR_REPLIES");
  if (scriptPath == nullptr || repliesPath == nullptr) GTEST_SKIP() << "run by the Python test";
  std::ifstream script(scriptPath);
  std::ofstream replies(repliesPath);
  ASSERT_TRUE(script && replies);
  AvatarWorld world;
  InstallServerAvatarFactory({&ScriptTake, &ScriptRelease});
  CreateNetManagers();
  std::map<int, AvatarPuppet*> players;
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream in(line);
    std::string op;
    int owner = 0;
    in >> op >> owner;
    if (op == "join") {
      AvatarPuppet& a = world.Join(static_cast<uint32_t>(owner));
      a.SetAliveFlag(true);
      players[owner] = &a;
    } else if (op == "msg") {
      // "msg F S O": owner holds F here.
      int sender = 0;
      int target = 0;
      std::string hex;
      int bits = 0;
      in >> sender >> target >> hex >> bits;
      ASSERT_TRUE(players.count(target)) << line;
      world.Deliver(static_cast<uint8_t>(sender), AvatarScriptMember(*players[target], owner),
                    AvatarScriptFromHex(hex, bits));
    } else if (op == "pack") {
      int target = 0;
      int peer = 0;
      std::string pending;
      in >> target >> peer >> pending;
      ASSERT_TRUE(players.count(target)) << line;
      BitStream s;
      const uint32_t result = AvatarScriptMember(*players[target], owner)->PackUpdate(
          static_cast<uint8_t>(peer), s, static_cast<uint32_t>(std::stoul(pending, nullptr, 16)),
          false);
      replies << "packed " << AvatarScriptHex(s.GetData(), static_cast<size_t>(s.GetByteLength()))
              << " " << s.GetPosition() << " " << std::hex << result << std::dec << "\n";
    } else if (op == "sendtick") {
      ASSERT_TRUE(players.count(owner)) << line;
      world.SendTickDone(*players[owner]);
      replies << "dirty " << std::hex << players[owner]->dirtyMask << std::dec << "\n";
    } else if (op == "heal" || op == "hurt") {
      float amount = 0.0f;
      in >> amount;
      NetDamageState& d = players[owner]->GetDamageState();
      if (op == "heal") {
        d.AddHealing(amount);
      } else {
        d.AddDamage(amount);
      }
    } else if (op == "create") {
      std::string hex;
      int bits = 0;
      in >> hex >> bits;
      world.Deliver(static_cast<uint8_t>(owner), GetAvatarManager(), AvatarScriptFromHex(hex, bits));
      ServerAvatar* entry = GetAvatarManager()->FindByPlayerIndex(owner);
      if (entry != nullptr) players[owner] = static_cast<AvatarPuppet*>(entry->avatar);
    } else if (op == "announce") {
      GetAvatarManager()->AnnounceAvatar(owner);
    } else if (op == "all") {
      GetAvatarManager()->SendAllAvatarsTo(static_cast<uint32_t>(owner));
    } else if (op == "counters") {
      NetDamageState& d = players[owner]->GetDamageState();
      replies << "counters " << d.HealingCounter() << " " << d.DamageCounter() << " "
              << d.LastReceivedDamage() << " " << d.DamageTotal() << " " << std::hex
              << d.dirtyMask << std::dec << " "
              << players[owner]->Refused().Count(NetClaim::kHealthChange) << "\n";
    } else {
      FAIL() << "unknown script line " << line;
    }
    for (const SentMessage& m : world.sent) {
      replies << "sent " << std::hex << m.target << " " << m.mask << std::dec << " "
              << AvatarScriptHex(m.bytes.data(), m.bytes.size()) << " " << m.bits << "\n";
    }
    world.sent.clear();
    replies << "end\n";
  }
  DestroyNetManagers();
  InstallServerAvatarFactory({});
}

}  // namespace
