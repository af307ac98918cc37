#pragma once

// The server's part of the message-id table: administrator commands (15) and chat (147), whose
// families live in the server application, registered beside the network's own ids, and the
// makers of their session singletons (and of the session's vote), which CreateNetManagers
// calls, and the game's rules for a console's avatar (teams, uniforms, the join refusal). Called once at start-up; a second call changes nothing (the first registration of an
// id stays).
void RegisterServerNetMessages();
