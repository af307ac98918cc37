#pragma once

// The game's collision rules: which pairs of objects collide and which hits a ray takes.

// Hands the rules to the physics kit; called once at start-up.
void InstallGameCollisionFilter();
