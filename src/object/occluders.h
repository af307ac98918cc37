#pragma once

// TODO(pending): the partition tree and occluders; declared for the start-up and shutdown lists.
void SphericalCardOccluderType_Register();
void SphericalCardOccluderType_Unregister();
