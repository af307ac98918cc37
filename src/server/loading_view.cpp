#include "server/loading_view.h"

void MakeMainViewCurrent(uint8_t, uint8_t, uint8_t, uint8_t) {}  // TODO(pending): views
void PrepareLoadingView() {}                                      // TODO(pending): loading view
