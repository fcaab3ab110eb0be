// A child process for the image path checks: it lives until its standard
// input, a pipe held by the parent, reaches its end (the parent closes its
// end), so the parent decides exactly how long the child runs.
#include <windows.h>

int main() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD read = 0;
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
    return 0;
}
