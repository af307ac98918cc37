#include "system/sys_thread.h"

// TODO(pending): background worker; no job is ever submitted by this program.
bool SysThread::Start(int32_t, std::size_t) { return true; }
bool SysThread::Stop() { return true; }

SysThread& GetBackgroundWorker() {
  static SysThread worker;
  return worker;
}
