/* Loads the owner iterator through its light skeleton: raw bpf system calls,
 * no libbpf at run time. */
#include "socket_holders_loader.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "socket_holders.lskel.h"

int OpenSocketHoldersIterator(void) {
    struct socket_holders *skeleton = socket_holders__open_and_load();
    if (skeleton == NULL) {
        if (errno == 0) errno = EPERM;
        return -1;
    }
    int iterator = -1;
    if (socket_holders__attach(skeleton) >= 0) {
        union bpf_attr attributes;
        memset(&attributes, 0, sizeof attributes);
        attributes.iter_create.link_fd = (uint32_t)skeleton->links.socket_holders_fd;
        iterator = (int)syscall(__NR_bpf, BPF_ITER_CREATE, &attributes, sizeof attributes);
    }
    /* The iterator's descriptor holds the link and the program; the
     * skeleton's own descriptors are closed. */
    const int error = errno;
    socket_holders__destroy(skeleton);
    errno = error;
    return iterator;
}
