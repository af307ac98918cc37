// UPnP port mapping against miniupnpd (Debian's miniupnpd-nftables) in a gateway namespace
// made by tools/netns/gateway beside this program's private namespace; upnpc (miniupnpc)
// confirms what the gateway holds.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "online/core/four_cc.h"
#include "online/services/proto_upnp.h"
#include "online/sockets/socket_layer.h"
#include "support/online_test_support.h"
#include "support/ssl_test_support.h"

namespace {

// Collects what the command writes to standard output; callers that want errors too add 2>&1. The
// result is empty when the pipe cannot be opened.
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

TEST(ProtoUpnpMiniupnpd, AddpMapsTheGamePortAndDprtRemovesIt) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char folder[] = "/tmp/agfx_gateway_XXXXXX";
  const std::string dir = mkdtemp(folder);
  ASSERT_EQ(std::system((RepositoryRoot() + "/tools/netns/gateway " + dir + " 2>&1").c_str()), 0)
      << Output("cat '" + dir + "/miniupnpd.log' '" + dir + "/nft.log'");
  const std::string list = "upnpc -u http://192.0.2.1:5000/rootDesc.xml -l 2>&1";
  ASSERT_EQ(SocketCreate(2), 0);
  ProtoUpnpState* upnp = ProtoUpnpCreate();
  ASSERT_NE(upnp, nullptr);
  EXPECT_EQ(upnp->localAddress, 0xC0000202u) << "192.0.2.2, toward the default route";
  // Starts a macro and pumps it until no macro is left and no command is running. True means it
  // ended, not that the gateway agreed, so the callers check the status bits or the gateway's own
  // list.
  auto runMacro = [&](uint32_t macro) {
    if (ProtoUpnpControl(upnp, FourCC("macr"), macro, 0, nullptr) != 0) return false;
    return online_test::WaitUntil([&] {
      ProtoUpnpUpdate(upnp);
      return ProtoUpnpStatus(upnp, FourCC("macr"), nullptr, 0) == 0 &&
             ProtoUpnpStatus(upnp, FourCC("idle"), nullptr, 0) == 1;
    }, 90.0);
  };
  EXPECT_TRUE(runMacro(FourCC("addp")));
  const uint32_t status = static_cast<uint32_t>(ProtoUpnpStatus(upnp, FourCC("stat"), nullptr, 0));
  EXPECT_EQ(status, kUpnpAnswered | kUpnpDescribed | kUpnpExternalKnown | kUpnpMapped)
      << "last error " << upnp->lastError << "\n" << Output("cat '" + dir + "/miniupnpd.log' '" + dir + "/nft.log'");
  EXPECT_EQ(upnp->externalAddress, 0x0B16212Cu);  // 11.22.33.44
  // The list comes from upnpc, a separate client, so the mapping is confirmed by the gateway and
  // not by the state under test.
  EXPECT_NE(Output(list).find("UDP  3658->192.0.2.2:3658  'Tamber Tunnel'"), std::string::npos)
      << Output(list);

  // Mapped already: the macro reads the entry, deletes it and adds it again.
  EXPECT_TRUE(runMacro(FourCC("addp")));
  EXPECT_NE(Output(list).find("UDP  3658->192.0.2.2:3658  'Tamber Tunnel'"), std::string::npos);

  // This is a single command and not a macro, so waiting for idle is enough.
  ASSERT_EQ(ProtoUpnpControl(upnp, FourCC("dprt"), 0, 0, nullptr), 0);
  ASSERT_TRUE(online_test::WaitUntil([&] {
    ProtoUpnpUpdate(upnp);
    return ProtoUpnpStatus(upnp, FourCC("idle"), nullptr, 0) == 1;
  }, 60.0));
  EXPECT_EQ(Output(list).find("3658->"), std::string::npos);

  ProtoUpnpDestroy(upnp);
  SocketDestroy(0);
  std::system(("kill " + PidIn(dir + "/miniupnpd.pid")).c_str());
  // The daemon has to be gone before the holder process is ended and the folder with its log and
  // pid files is removed.
  online_test::WaitUntil([&] { return Output("pgrep -x miniupnpd").empty(); }, 20.0);
  std::system(("kill " + PidIn(dir + "/holder.pid") + "; ip route del default; ip link del upnpc0;"
               " rm -rf '" + dir + "'").c_str());
}

}  // namespace
