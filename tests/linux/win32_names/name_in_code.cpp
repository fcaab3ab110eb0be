// A reader that uses a Win32 type in its code: the poison header must make
// this a compile error.
#include <cstdint>

uint32_t Width() {
    DWORD width = 4;
    return width;
}
