#pragma once

// TODO(pending): the host file layer; the working directory of the data files.
void setdirectory(const char* path);
