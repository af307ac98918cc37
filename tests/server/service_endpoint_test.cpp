#include "server/online/service_endpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "server/online/online_server.h"

namespace service_endpoint_test {
namespace {

// Sets or clears both settings for one scope.
class Settings {
 public:
  Settings(const char* host, const char* port) {
    Set("AGFX_SERVICE_HOST", host);
    Set("AGFX_SERVICE_PORT", port);
  }
  ~Settings() {
    unsetenv("AGFX_SERVICE_HOST");
    unsetenv("AGFX_SERVICE_PORT");
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
};

TEST(ServiceEndpoint, GoodSettingsReachTheIdentity) {
  struct Case {
    const char* host;
    const char* port;
    std::string expectHost;
    uint32_t expectPort;
  };
  const std::string longest(63, 'h');
  const std::string secureLongest = "*" + longest;
  const Case cases[] = {
      {nullptr, nullptr, "*localhost", 11180},  // unset: nothing changes
      {"localhost", nullptr, "localhost", 11180},
      {nullptr, "4000", "*localhost", 4000},
      {"*lobby.example-1.test", "65534", "*lobby.example-1.test", 65534},
      {"plain", "65535", "plain", 65535},  // a plain host uses the port itself
      {"127.0.0.1", "1", "127.0.0.1", 1},
      {longest.c_str(), "2", longest, 2},
      {secureLongest.c_str(), "2", secureLongest, 2},
  };
  for (const Case& c : cases) {
    Settings settings(c.host, c.port);
    EXPECT_TRUE(ValidateServiceEndpointSettings(DefaultServiceHost()));
    const ServiceIdentity identity = BuildServerIdentity("eu", "AGFX10000", 24);
    EXPECT_EQ(identity.serviceHost, c.expectHost);
    EXPECT_EQ(identity.servicePort, c.expectPort);
  }
}

TEST(ServiceEndpoint, BadSettingsAreRefusedAndLeaveTheBuiltInEndpoint) {
  struct Case {
    const char* host;
    const char* port;
    const char* named;
  };
  const std::string tooLong(64, 'h');
  const std::string secureTooLong = "*" + tooLong;
  const Case cases[] = {
      {"", nullptr, "AGFX_SERVICE_HOST"},
      {"*", nullptr, "AGFX_SERVICE_HOST"},
      {tooLong.c_str(), nullptr, "AGFX_SERVICE_HOST"},
      {secureTooLong.c_str(), nullptr, "AGFX_SERVICE_HOST"},
      {"a b", nullptr, "AGFX_SERVICE_HOST"},
      {"host:80", nullptr, "AGFX_SERVICE_HOST"},
      {"**host", nullptr, "AGFX_SERVICE_HOST"},
      {"host_name", nullptr, "AGFX_SERVICE_HOST"},
      {nullptr, "", "AGFX_SERVICE_PORT"},
      {nullptr, "0", "AGFX_SERVICE_PORT"},
      {nullptr, "65536", "AGFX_SERVICE_PORT"},
      {nullptr, "-1", "AGFX_SERVICE_PORT"},
      {nullptr, "+80", "AGFX_SERVICE_PORT"},
      {nullptr, "80 ", "AGFX_SERVICE_PORT"},
      {nullptr, "4294967376", "AGFX_SERVICE_PORT"},  // 80 once wrapped
      {nullptr, "65535", "AGFX_SERVICE_PORT"},       // the built-in host is secure
      {"*secure", "65535", "AGFX_SERVICE_PORT"},
  };
  for (const Case& c : cases) {
    Settings settings(c.host, c.port);
    ServiceEndpointSettings read;
    std::string error;
    EXPECT_FALSE(ReadServiceEndpointSettings(DefaultServiceHost(), &read, &error))
        << (c.host ? c.host : "-") << " " << (c.port ? c.port : "-");
    EXPECT_EQ(error.rfind(std::string("Error: ") + c.named, 0), 0u) << error;
    const ServiceIdentity identity = BuildServerIdentity("na", "AGFX10000", 24);
    EXPECT_STREQ(identity.serviceHost, "*localhost");
    EXPECT_EQ(identity.servicePort, 11190u);
  }
}

}  // namespace
}  // namespace service_endpoint_test
