/*
 * Drives the environment settings for the service host and port through validation and into the
 * identity the server presents. Each test walks a table of rows, puts a row's values into the
 * process environment, calls the check, then looks at the result. Accepted values must show up in
 * the built identity, while refused ones must yield an error naming the setting and leave the
 * defaults. The environment is shared by the whole process, so each row clears what it set before
 * the next one runs.
 */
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
  // A null argument removes the variable, while an empty string sets it to empty; the tables rely
  // on this, since unset is accepted and empty is refused.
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
      // The final 1 lets the call replace a value that is already there; with 0 an inherited one
      // would stay and decide the case.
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
  // The rows keep bare pointers from c_str(), so these strings must outlive the table. The leading
  // star is not counted in the limit: 63 letters pass, and so do 64 characters with the star.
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
  // One letter past the longest accepted name, with and without the star.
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
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(error.rfind(std::string("Error: ") + c.named, 0), 0u) << error;
    // One bad setting discards both: in the last row "*secure" is well formed, yet the host falls
    // back along with the port. The default port here is 11190, against 11180 for "eu" above.
    const ServiceIdentity identity = BuildServerIdentity("na", "AGFX10000", 24);
    EXPECT_STREQ(identity.serviceHost, "*localhost");
    EXPECT_EQ(identity.servicePort, 11190u);
  }
}

// One rule for every host-name setting, each with the length its reader keeps: a good name is
// taken, a bad one is refused by the start-up check with the setting's own message.
TEST(ServiceEndpoint, EveryHostSettingIsCheckedByTheOneRule) {
  struct Case {
    const char* setting;
    std::string value;
    bool accepted;
  };
  // The pairs sit on either side of each limit: 47 and 48 for AGFX_DEMANGLER_HOST, 63 and 64 for
  // the other two.
  const std::string h47(47, 'h');
  const std::string h48(48, 'h');
  const std::string h63(63, 'h');
  const std::string h64(64, 'h');
  const Case cases[] = {
      {"AGFX_SERVICE_HOST", "*" + h63, true},
      {"AGFX_SERVICE_HOST", h64, false},
      {"AGFX_DEMANGLER_HOST", "demangler-1.lan", true},
      {"AGFX_DEMANGLER_HOST", "10.0.0.1", true},
      {"AGFX_DEMANGLER_HOST", h47, true},
      {"AGFX_DEMANGLER_HOST", h48, false},  // ConnApi would cut it into another name
      {"AGFX_DEMANGLER_HOST", "*demangler", false},  // plain HTTP: no secure mark
      {"AGFX_DEMANGLER_HOST", "", false},
      {"AGFX_DEMANGLER_HOST", "evil\r\nCookie: x", false},
      {"AGFX_PORT_TEST_HOST", "127.0.0.2", true},
      {"AGFX_PORT_TEST_HOST", h63, true},
      {"AGFX_PORT_TEST_HOST", h64, false},  // the look-up would cut it
      {"AGFX_PORT_TEST_HOST", "*porttest", false},
      {"AGFX_PORT_TEST_HOST", "", false},
      {"AGFX_PORT_TEST_HOST", "host:9660", false},
      {"AGFX_PORT_TEST_HOST", "two words", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "=" + c.value);
    setenv(c.setting, c.value.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ValidateServiceEndpointSettings(DefaultServiceHost()), c.accepted);
    const std::string said = testing::internal::GetCapturedStderr();
    // The same call checks all three settings, so a bad value left behind would make later rows
    // fail.
    unsetenv(c.setting);
    if (c.accepted) {
      EXPECT_EQ(said, "");
    } else {
      // The expected text stops before the upper limit because that number differs between
      // settings.
      EXPECT_EQ(said.rfind(std::string("Error: ") + c.setting + " must be a host name of 1 to ", 0), 0u)
          << said;
      // An empty string is found in any text, so the empty rows search for a control byte instead.
      EXPECT_EQ(said.find(c.value.empty() ? "\x01" : c.value), std::string::npos)
          << "the value is not echoed: " << said;
    }
  }
}

}  // namespace
}  // namespace service_endpoint_test
