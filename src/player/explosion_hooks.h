#pragma once

// The player layer's answers to what explosions and thrown bullets ask of players, avatars and
// soldiers: who a blast's target is, his health and team, the hit and kill credit through the
// player services and the score counters, the camera shake, and the thrower's weapon. Installed
// by the composition root.

class ExplosionServices;
class ThrownBulletServices;

ExplosionServices& PlayerExplosionServices();
ThrownBulletServices& PlayerThrownBulletServices();
