#pragma once

// TODO(pending): print channels and devices. The fatal path is needed now.
[[noreturn]] void PRINT_raise(const char* format, ...) __attribute__((format(printf, 1, 2)));
