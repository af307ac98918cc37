#pragma once

// TODO(pending): the character hit-zone shapes; declared for the start-up and shutdown lists.
void HitZoneSets_Init();
void HitZoneSets_ReleaseAll();
