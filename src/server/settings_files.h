#pragma once

// TODO(pending): "data/version.xml", the debug INI and "data/game.cfg".
void LoadGameSettings();
