/*
 * Keeps a single request: a new one overwrites the last, and clearing drops only the flag.
 */
#include "server/game_network/server_status.h"

void ServerStatus::Request(uint8_t value) {
  requestFlag_ = 1;
  requestValue_ = value;
  requestArgument_ = 0;
}

void ServerStatus::ClearRequest() {
  if (requestFlag_ != 0) requestFlag_ = 0;
}

ServerStatus& GetServerStatus() {
  static ServerStatus status;
  return status;
}
