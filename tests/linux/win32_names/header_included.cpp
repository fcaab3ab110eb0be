// A reader that reaches for our Win32 declarations by a relative path, past
// its include folder: the Win32 names they declare must not compile.
#include "../../../src/windows/win32.h"

int Answer() { return 42; }
