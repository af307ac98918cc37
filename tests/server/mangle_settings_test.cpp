// The demangler host setting: which texts are taken, and that EasyLobby hands it to ConnApi
// before it creates one (so the ConnApi stores it), falling back to the service host without
// its '*', and switching demangling off rather than guessing should a refused setting reach it
// (the start-up refuses one first, see service_endpoint_test.cpp).

#include "server/online/mangle_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "easy_lobby_fake.h"
#include "online/links/conn_api.h"
#include "online/core/four_cc.h"
#include "online/core/online_hooks.h"
#include "server/base/command_line.h"
#include "server/online/easy_lobby.h"

namespace {

using easy_lobby_test::FakeLobby;
using easy_lobby_test::FakeServices;

constexpr const char* kSetting = "AGFX_DEMANGLER_HOST";

// The environment and the library's globals as they were, restored after each test.
class MangleSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = std::getenv(kSetting)) saved_ = std::make_pair(true, std::string(value));
    identity_ = GetServiceIdentity();
    ConnApiSetMangleHost(nullptr);
  }
  void TearDown() override {
    if (saved_.first) {
      setenv(kSetting, saved_.second.c_str(), 1);
    } else {
      unsetenv(kSetting);
    }
    SetServiceIdentity(&identity_);
    ConnApiSetMangleHost(nullptr);
    ResetCommandLine();
  }
  static void Set(const char* value) {
    if (value == nullptr) {
      unsetenv(kSetting);
    } else {
      setenv(kSetting, value, 1);
    }
  }

  std::pair<bool, std::string> saved_{false, ""};
  ServiceIdentity identity_{};
};

TEST_F(MangleSettingsTest, TakesOnlyWholeHostNames) {
  const std::string longest(kConnApiHostSize - 1, 'd');
  const std::string tooLong(kConnApiHostSize, 'd');
  struct Case {
    const char* value;  // null: unset
    bool accepted;
    bool hasHost;
  } const cases[] = {
      {nullptr, true, false},
      {"demangler.lan", true, true},
      {"10.0.0.1", true, true},
      {"mangle-2.example", true, true},
      {longest.c_str(), true, true},
      {tooLong.c_str(), false, false},  // would be cut into another name
      {"", false, false},
      {"*lobby.lan", false, false},     // the lobby's secure mark; the demangler is plain HTTP
      {"host:8080", false, false},
      {"host/path", false, false},
      {"two words", false, false},
      {"evil\r\nCookie: x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? std::string("(unset)") : std::string(c.value));
    Set(c.value);
    MangleHostSetting setting;
    setting.hasHost = true;
    setting.host = "stale";
    std::string error;
    EXPECT_EQ(ReadMangleHostSetting(&setting, &error), c.accepted);
    EXPECT_EQ(setting.hasHost, c.hasHost);
    EXPECT_EQ(setting.host, c.hasHost ? std::string(c.value) : std::string());
    EXPECT_EQ(error.find(kSetting) != std::string::npos, !c.accepted) << error;
  }
}

// What the fake ConnApi saw when EasyLobby created it.
std::string gHostAtCreate;

TEST_F(MangleSettingsTest, EasyLobbyInstallsTheHostBeforeItCreatesConnApi) {
  struct Case {
    const char* setting;
    const char* service;
    std::string hostAtCreate;
    bool demanglingOff;  // 'mngl' 0 given before the online step
  } const cases[] = {
      {"demangler.lan", "*lobby.lan", "demangler.lan", false},
      {nullptr, "*lobby.lan", "lobby.lan", false},
      {nullptr, "lobby.lan", "lobby.lan", false},
      // Refused: no lookup at all, never one sent to the service host in its place.
      {"*demangler.lan", "*lobby.lan", "lobby.lan", true},
  };
  ResetCommandLine();
  gCommandLine.logging = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? std::string("(unset)") : std::string(c.setting));
    // A setting left by an earlier ConnApi must not linger.
    ConnApiSetMangleHost("left.over");
    Set(c.setting);
    ServiceIdentity identity{};
    identity.serviceHost = c.service;
    SetServiceIdentity(&identity);

    FakeLobby fake;
    EasyLobbyServices services = FakeServices(&fake);
    static int token;
    services.connCreate = [](int32_t, int32_t, ConnApiCallbackFn, void*) -> ConnApiRef* {
      char host[kConnApiHostSize] = "untouched";
      ConnApiDefaultMangleHost(host, sizeof host);
      gHostAtCreate = host;
      return reinterpret_cast<ConnApiRef*>(&token);
    };
    gHostAtCreate.clear();
    EasyLobby lobby(&services);
    lobby.Configure(easy_lobby_test::TestConfig());
    testing::internal::CaptureStderr();
    const int32_t result = lobby.SetupGame(kEasyModeHost, 3658, false, 0);
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, kEasyOk);
    EXPECT_EQ(gHostAtCreate, c.hostAtCreate);
    bool off = false;
    for (const auto& control : fake.connControls) {
      if (control.first == FourCC("mngl")) off = control.second == 0;
    }
    EXPECT_EQ(off, c.demanglingOff);
    EXPECT_EQ(errors.find("AGFX_DEMANGLER_HOST must be a host name") != std::string::npos, c.demanglingOff) << errors;
    lobby.DestroyLobby();
  }
}

}  // namespace
