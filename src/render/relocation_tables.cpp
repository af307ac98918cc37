#include "render/relocation_tables.h"

#include "rtc/rtc_block.h"
#include "system/memory_manager.h"

namespace {

// A function-local static: the holder outlives every module's shutdown and its destructor
// releases a block still held at program exit.
RtcBlock& Holder() {
  static RtcBlock holder;
  return holder;
}

}  // namespace

// TODO(pending): the relocation-table resource type.
void RelocationTables_Init() {}
void RelocationTables_Shutdown() { Holder().Release(); }

RtcBlock* RelocationTables_GetHolder() { return &Holder(); }
void RelocationTables_ReleaseBlock() { Holder().Release(); }
void RelocationTables_FreeBuffer(void* buffer) { PoolFreeIfSet(kPoolSystem, buffer); }
