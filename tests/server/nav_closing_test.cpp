// The server's answers that close navigation regions: the level nodes' box (the nav blocker)
// closes the regions it overlaps; a smart object without a body closes none.

#include <gtest/gtest.h>

#include <string>

#include "ai/nav_regions.h"
#include "ai/nav_test_block.h"
#include "logic/level_node_services.h"
#include "physics_kit/rigid_body.h"
#include "server/match/level_node_install.h"
#include "server/match/smart_object_services_install.h"
#include "smart_object/smart_object_services.h"

namespace {

TEST(ServerNavClosing, TheNodesBoxClosesItsRegionsAndAnEmptyBodyNone) {
  NavTestBlock b = NavBuildGrid(NavGrid(3, 1));
  std::string why;
  ASSERT_TRUE(NavRegions_Load(b.section, &why)) << why;
  RigidBodyHandle empty;
  ServerSmartObjectServices().BlockNavRegionsUnder(empty);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(NavRegions_IsOpen(NavRegions_Region(i)));
  ServerLevelNodeServices().CloseNavRegions(RQ::Vector3(5, 1, 0), RQ::Vector3(6, 2, 1));
  EXPECT_TRUE(NavRegions_IsOpen(NavRegions_Region(b.Region(0, 0))));
  EXPECT_FALSE(NavRegions_IsOpen(NavRegions_Region(b.Region(1, 0))));
  EXPECT_TRUE(NavRegions_IsOpen(NavRegions_Region(b.Region(2, 0))));
  ServerSmartObjectServices().ReopenNavRegions();
  EXPECT_TRUE(NavRegions_IsOpen(NavRegions_Region(b.Region(1, 0))));
  NavRegions_Free();
}

}  // namespace
