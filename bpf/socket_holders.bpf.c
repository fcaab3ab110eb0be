// The owner iterator: a task_file BPF iterator that writes one record for
// every socket file in every task's descriptor table, in one pass over the
// kernel's tasks. The kernel visits each process once and, beyond it, each
// thread whose descriptor table is its own (unshare(CLONE_FILES)); a record
// always names the process (the thread group), never the thread.
//
// The pid in a record is the process's pid as the reader's own pid namespace
// numbers it, the number its /proc shows; a process that namespace does not
// see is left out, as /proc leaves it out. With the pid comes the process's
// start, which tells it apart from any later process given the same pid.
//
// The records leave through bpf_seq_write to the iterator's descriptor, which
// the reader reads: the program has no map and no global data.
//
// The kernel types are declared here with only the fields read, and marked
// for relocation (preserve_access_index): the loader finds each field's
// offset in the running kernel's BTF, so the program does not depend on the
// kernel it was built on.
#include <linux/bpf.h>
#include <linux/types.h>

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#define RELOCATED __attribute__((preserve_access_index))

struct seq_file;

struct inode {
    unsigned short i_mode;
    unsigned long i_ino;
} RELOCATED;

struct file {
    struct inode *f_inode;
} RELOCATED;

struct pid_namespace;

struct upid {
    int nr;
    struct pid_namespace *ns;
} RELOCATED;

struct pid {
    unsigned int level;
    struct upid numbers[1];
} RELOCATED;

struct task_struct {
    struct task_struct *group_leader;
    struct pid *thread_pid;
    __u64 start_boottime;
} RELOCATED;

struct bpf_iter_meta {
    struct seq_file *seq;
} RELOCATED;

struct bpf_iter__task_file {
    struct bpf_iter_meta *meta;
    struct task_struct *task;
    __u32 fd;
    struct file *file;
} RELOCATED;

// One record: the holding process, its start and the socket's inode, as the
// reader's struct SocketHolderRecord reads them.
struct record {
    __u64 inode;
    __u64 start;
    __u32 pid;
    __u32 reserved;
};

// The file mode's type bits and the type of a socket (S_IFMT, S_IFSOCK).
#define FILE_TYPE_MASK 0170000
#define FILE_TYPE_SOCKET 0140000
// Pid namespaces nest at most this deep (the kernel's MAX_PID_NS_LEVEL).
#define DEEPEST_PID_LEVEL 32

// The number that `pid` has in the namespace `ns` at `level`; 0 when the
// namespace does not see it.
static __always_inline int NumberIn(struct pid *pid, struct pid_namespace *ns, unsigned int level) {
    unsigned int pidLevel = BPF_CORE_READ(pid, level);
    if (level > pidLevel || level >= DEEPEST_PID_LEVEL) return 0;
    struct upid number;
    if (bpf_probe_read_kernel(&number, sizeof number, &pid->numbers[level]) != 0) return 0;
    return number.ns == ns ? number.nr : 0;
}

SEC("iter/task_file")
int socket_holders(struct bpf_iter__task_file *context) {
    struct file *file = context->file;
    struct task_struct *task = context->task;
    if (file == 0 || task == 0) return 0;
    struct inode *inode = BPF_CORE_READ(file, f_inode);
    if (inode == 0 || (BPF_CORE_READ(inode, i_mode) & FILE_TYPE_MASK) != FILE_TYPE_SOCKET) return 0;

    // The reader's pid namespace: the one its own pid was made in, at the
    // deepest level of its pid.
    struct task_struct *reader = (struct task_struct *)bpf_get_current_task();
    struct pid *readerPid = BPF_CORE_READ(reader, thread_pid);
    unsigned int level = BPF_CORE_READ(readerPid, level);
    if (level >= DEEPEST_PID_LEVEL) return 0;
    struct upid readerNumber;
    if (bpf_probe_read_kernel(&readerNumber, sizeof readerNumber, &readerPid->numbers[level]) != 0) return 0;

    struct pid *processPid = BPF_CORE_READ(task, group_leader, thread_pid);
    int number = NumberIn(processPid, readerNumber.ns, level);
    if (number <= 0) return 0;

    // The process's start, the one its /proc/PID/stat gives in clock
    // ticks: the thread group leader's, in nanoseconds since boot.
    struct record record = {BPF_CORE_READ(inode, i_ino), BPF_CORE_READ(task, group_leader, start_boottime),
                            (__u32)number, 0};
    bpf_seq_write(context->meta->seq, &record, sizeof record);
    return 0;
}

// The project's MIT licence, offered under the GPL as well: the kernel lets
// only a GPL-compatible program call bpf_probe_read_kernel and
// bpf_seq_write.
char LICENSE[] SEC("license") = "Dual MIT/GPL";
