#include "server/online/easy_lobby.h"

// The log-in front end and the game manager of the online library, as EasyLobby reaches
// them. Until the library has them, the table keeps them empty and their creation fails.
void EasyLobbyInstallLoginAndGames(EasyLobbyServices* /*services*/) {}
