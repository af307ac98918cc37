#pragma once

// The server's part of the message-id table: administrator commands (15) and chat (147), whose
// families live in the server application, registered beside the network's own ids. Called
// once at start-up; a second call changes nothing (the first registration of an id stays).
void RegisterServerNetMessages();

class NetChat;

// The session singletons of those two families (net ids owner 255, serial 15 and 147), made
// once the network exists, so that the consoles' commands and chat reach them. Destroyed before
// the network is.
void CreateServerNetSingletons();
void DestroyServerNetSingletons();
// Null while they do not exist.
NetChat* GetServerNetChat();
