/* A library that leaves a mark when the dynamic loader runs it: its
 * constructor creates the file that LYSTREL_TEST_MARKER names. The
 * capable-user cases name it in LD_PRELOAD, LD_AUDIT and LD_LIBRARY_PATH;
 * a run in the loader's secure mode must never load it. It also answers the
 * loader's audit interface, so that LD_AUDIT loads it where it is honoured. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void CreateMarker(void) {
    const char* path = getenv("LYSTREL_TEST_MARKER");
    if (path == NULL) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

/* The audit interface's version handshake: the loader's own version is
 * accepted as it is. */
unsigned int la_version(unsigned int version) { return version; }
