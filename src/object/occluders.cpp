#include "object/occluders.h"

// TODO(pending): the partition tree and occluders.
void SphericalCardOccluderType_Register() {}
void SphericalCardOccluderType_Unregister() {}
