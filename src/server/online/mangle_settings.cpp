/*
 * Reads the demangler host under the shared host-name rule and hands it to ConnApi, or null when
 * none is set.
 */
#include "server/online/mangle_settings.h"

#include "online/links/conn_api.h"
#include "server/base/server_log.h"
#include "server/online/service_endpoint.h"

bool ReadMangleHostSetting(MangleHostSetting* setting, std::string* error) {
  *setting = MangleHostSetting{};
  return ReadHostSetting(kDemanglerHostRule, &setting->hasHost, &setting->host, error);
}

bool ApplyMangleHostSetting() {
  MangleHostSetting setting;
  std::string error;
  if (!ReadMangleHostSetting(&setting, &error)) {
    // Null also replaces a host handed over earlier, so none stays in use after a failed read.
    ConnApiSetMangleHost(nullptr);
    GetServerLog().Log(kLogError, "%s; address demangling is off\n", error.c_str());
    return false;
  }
  ConnApiSetMangleHost(setting.hasHost ? setting.host.c_str() : nullptr);
  return true;
}
