/* The floor of a /proc walk, for comparison with the tool's owner scan: a
 * plain C walk with no checks beyond what it needs. It lists /proc with
 * getdents64, lists each /proc/PID/fd the same way, reads each entry's link
 * with one readlinkat and keeps the socket inodes. It prints the sorted list
 * "INODE PID", one line per socket inode, with the lowest pid that holds it,
 * the same list as `lystrel_owner_map` prints, so that both can be compared
 * byte for byte.
 *
 *   lystrel_plain_walk            prints the list
 *   lystrel_plain_walk -c         prints only the count of descriptors read
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct holding {
    uint64_t inode;
    uint32_t pid;
};

static struct holding *holdings;
static size_t count, capacity;

static int by_inode_then_pid(const void *left, const void *right) {
    const struct holding *a = left, *b = right;
    if (a->inode != b->inode) return a->inode < b->inode ? -1 : 1;
    return a->pid < b->pid ? -1 : a->pid > b->pid;
}

static void add(uint64_t inode, uint32_t pid) {
    if (count == capacity) {
        capacity = capacity ? capacity * 2 : 4096;
        holdings = realloc(holdings, capacity * sizeof *holdings);
        if (!holdings) exit(1);
    }
    holdings[count].inode = inode;
    holdings[count].pid = pid;
    ++count;
}

int main(int argc, char **argv) {
    static char procBuffer[32768], fdBuffer[32768];
    const int countOnly = argc > 1 && strcmp(argv[1], "-c") == 0;
    size_t descriptors = 0;
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return 1;
    long procFilled;
    while ((procFilled = getdents64(proc, procBuffer, sizeof procBuffer)) > 0) {
        for (long at = 0; at < procFilled;) {
            struct dirent64 *entry = (struct dirent64 *)(procBuffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
            uint32_t pid = (uint32_t)strtoul(entry->d_name, NULL, 10);
            char path[300];
            snprintf(path, sizeof path, "%s/fd", entry->d_name);
            int fd = openat(proc, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            long fdFilled;
            while ((fdFilled = getdents64(fd, fdBuffer, sizeof fdBuffer)) > 0) {
                for (long fdAt = 0; fdAt < fdFilled;) {
                    struct dirent64 *link = (struct dirent64 *)(fdBuffer + fdAt);
                    fdAt += link->d_reclen;
                    if (link->d_name[0] == '.') continue;
                    char target[64];
                    ssize_t length = readlinkat(fd, link->d_name, target, sizeof target - 1);
                    ++descriptors;
                    if (length < 9 || memcmp(target, "socket:[", 8) != 0) continue;
                    target[length] = '\0';
                    add(strtoull(target + 8, NULL, 10), pid);
                }
            }
            close(fd);
        }
    }
    close(proc);
    if (countOnly) {
        printf("%zu\n", descriptors);
        return 0;
    }
    qsort(holdings, count, sizeof *holdings, by_inode_then_pid);
    for (size_t at = 0; at < count; ++at)
        if (at == 0 || holdings[at].inode != holdings[at - 1].inode)
            printf("%llu %u\n", (unsigned long long)holdings[at].inode, holdings[at].pid);
    return 0;
}
