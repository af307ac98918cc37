#pragma once

// TODO(pending): administrator commands, votes and chat relay; declared with what the frame
// sends.
class AdminCommandManager {
 public:
  // Tells every peer that both teams are ready (subcommand 13).
  static void SendAllReady();
};
