#include "net/session_info.h"

// TODO(pending): the session-info object.
SessionInfo& GetSessionInfo() {
  static SessionInfo info;
  return info;
}
