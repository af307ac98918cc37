// The wrapper's game set-up and teardown against miniupnpd (Debian's miniupnpd-nftables) in
// a gateway namespace made by tools/netns/gateway beside a private namespace: the mapping
// stands after SetupGame and is gone after DestroyGame, as upnpc (miniupnpc) reads it.

#include <gtest/gtest.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/services/proto_upnp.h"
#include "online/sockets/netconn.h"
#include "online/sockets/netconn_idle.h"
#include "online/core/online_hooks.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"
#include "server/online/easy_lobby.h"
#include "server/online/online_pool_hooks.h"
#include "support/private_network.h"
#include "system/memory_manager.h"

namespace {

// Matched as an exact substring of upnpc's listing, so the column spacing counts as well as the
// protocol, both ports, the inside address and the description.
constexpr const char* kMapping = "UDP  3658->192.0.2.2:3658  'Tamber Tunnel'";

// Runs a shell command and returns its standard output. A pipe that cannot be opened gives an
// empty string, the same as a command that prints nothing.
std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    pclose(pipe);
  }
  return output;
}

std::string PidIn(const std::string& file) {
  std::ifstream in(file);
  std::string pid;
  in >> pid;
  return pid;
}

TEST(EasyLobbyMiniupnpd, SetupGameMapsTheGamePortAndDestroyGameRemovesIt) {
  if (RanInPrivateNetwork()) return;
  // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/agfx_gateway_XXXXXX";
  const std::string dir = mkdtemp(folder);
  ASSERT_EQ(std::system((RepositoryRoot() + "/tools/netns/gateway " + dir).c_str()), 0);
  // Folding the error stream in lets a failed expectation print upnpc's own complaint.
  const std::string list = "upnpc -u http://192.0.2.1:5000/rootDesc.xml -l 2>&1";

  MemoryManager_Startup();
  const OnlineHookTable saved = GetOnlineHookTable();
  OnlineHookTable table;
  InstallOnlineHooks(&table);
  InstallOnlineHookTable(&table);
  // Read, changed in one member and set back, so the other modules stay as they were.
  ConnApiModules modules = ConnApiGetModules();
  modules.upnp = ConnApiProtoUpnpOps();
  ConnApiSetModules(&modules);
  ASSERT_EQ(NetConnStartup("-inet"), 0);
  {
    LobbyClientConfig config{};
    config.maxPlayers = 32;
    // The inner block destroys the lobby before NetConnShutdown runs.
    EasyLobby lobby;
    lobby.Configure(config);
    // A client of its own game port: no lobby and no game manager needed to map it.
    ASSERT_EQ(lobby.SetupGame(kEasyModeDirectClient, 3658, false, 3658), 0);
    ASSERT_NE(lobby.Upnp(), nullptr);
    ProtoUpnpState* upnp = lobby.Upnp();
    // Each pass pumps the connection layer and the lobby before it looks at the state. The wait
    // ends only when the mapped bit is set, "macr" reads 0 and "idle" reads 1 together.
    EXPECT_TRUE(online_test::WaitUntil([&] {
      NetConnIdle();
      lobby.Update();
      return (ProtoUpnpStatus(upnp, FourCC("stat"), nullptr, 0) & kUpnpMapped) != 0 &&
             ProtoUpnpStatus(upnp, FourCC("macr"), nullptr, 0) == 0 &&
             ProtoUpnpStatus(upnp, FourCC("idle"), nullptr, 0) == 1;
    }, 120.0));
    EXPECT_NE(Output(list).find(kMapping), std::string::npos) << Output(list);

    EXPECT_EQ(lobby.DestroyGame(), 0);
    EXPECT_EQ(lobby.Upnp(), nullptr);
    // Listed straight after DestroyGame with no more polling, so the removal has to be complete
    // when that call returns. The shorter pattern also catches a mapping left to another inside
    // address.
    EXPECT_EQ(Output(list).find("3658->"), std::string::npos) << Output(list);
  }
  NetConnShutdown(0);
  ConnApiSetModules(nullptr);
  InstallOnlineHookTable(&saved);
  std::system(("kill " + PidIn(dir + "/miniupnpd.pid")).c_str());
  // Signal 0 delivers nothing and only asks whether the process exists.
  online_test::WaitUntil([&] { return Output("kill -0 " + PidIn(dir + "/miniupnpd.pid") + " 2>&1").find("No such") != std::string::npos; }, 20.0);
  // The holder's pid is read while the command string is being built, before the folder with the
  // pid file is removed.
  std::system(("kill " + PidIn(dir + "/holder.pid") + "; ip route del default; ip link del upnpc0;"
               " rm -rf '" + dir + "'").c_str());
}

}  // namespace
