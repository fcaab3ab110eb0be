/* Loads the owner iterator (socket_holders.bpf.c) and opens it for reading.
 * C, so that the light skeleton, which is C, compiles as it was written. */
#ifndef LYSTREL_SOCKET_HOLDERS_LOADER_H
#define LYSTREL_SOCKET_HOLDERS_LOADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One record the iterator writes: a socket's inode, and the pid, in the
 * reader's pid namespace, and the start (nanoseconds after boot) of a
 * process that holds it. */
struct SocketHolderRecord {
    uint64_t inode;
    uint64_t start;
    uint32_t pid;
    uint32_t reserved;
};

/* Loads the program, attaches it as a task_file iterator and returns a new
 * descriptor whose reads run one pass of it: a series of whole
 * SocketHolderRecords, then end of file. -1 with errno set when the kernel
 * refuses any step (no BTF, no task_file iterator, no permission, lockdown);
 * nothing stays loaded then. The program and its link live as long as the
 * returned descriptor. */
int OpenSocketHoldersIterator(void);

#ifdef __cplusplus
}
#endif

#endif
