#include "platform/host_file.h"

void setdirectory(const char*) {}  // TODO(pending): host file layer
