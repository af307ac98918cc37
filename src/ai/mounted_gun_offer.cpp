#include "ai/mounted_gun.h"

// TODO(pending): Soldier perception, AI tracked objects, target tracker, archetype and
// mounted-gun data types: the offer's record comes with the mounted-gun data type.
void MountedGun_OfferAction(CMountedGun* gun) { (void)gun; }
