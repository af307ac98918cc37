#include "server/online/server_status.h"

// TODO(pending): the server status record.
void ServerStatus::Request(uint8_t) {}

ServerStatus& GetServerStatus() {
  static ServerStatus status;
  return status;
}
