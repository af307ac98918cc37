#include "server/online/mangle_settings.h"

#include <cctype>
#include <cstdlib>

#include "online/conn_api.h"
#include "server/app/server_log.h"

namespace {

constexpr const char* kHostSetting = "AGFX_DEMANGLER_HOST";
constexpr size_t kMaxHostName = kConnApiHostSize - 1;

bool GoodHost(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostName) return false;
  for (const char ch : host) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

}  // namespace

bool ReadMangleHostSetting(MangleHostSetting* setting, std::string* error) {
  *setting = MangleHostSetting{};
  const char* host = std::getenv(kHostSetting);
  if (host == nullptr) return true;
  if (!GoodHost(host)) {
    *error = std::string(kHostSetting) + " refused (1 to " + std::to_string(kMaxHostName) +
             " letters, digits, '.' and '-')";
    return false;
  }
  setting->hasHost = true;
  setting->host = host;
  return true;
}

bool ApplyMangleHostSetting() {
  MangleHostSetting setting;
  std::string error;
  if (!ReadMangleHostSetting(&setting, &error)) {
    ConnApiSetMangleHost(nullptr);
    GetServerLog().Log(kLogError, "%s: address demangling is off\n", error.c_str());
    return false;
  }
  ConnApiSetMangleHost(setting.hasHost ? setting.host.c_str() : nullptr);
  return true;
}
