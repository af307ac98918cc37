#pragma once

// TODO(pending): the online-server layer.
class OnlineServer {
 public:
  static void Setup();
  static void Shutdown();
  // Logs in and hosts the lobby (once per lobby phase).
  static void Start();
  // Every lobby step and every frame of a session.
  static void Update();
  // Ends the lobby game and writes the ban list (end of a session).
  static void EndSession();
};
