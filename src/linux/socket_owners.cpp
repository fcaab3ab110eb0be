// Finds the processes that hold sockets by reading /proc/PID/fd. The scan
// lists folders in large batches and reads links with readlinkat relative to
// open folder descriptors, so it allocates nothing per descriptor and
// resolves no path twice. Reading other users' descriptor folders is what the
// debug capabilities are for, so the scan runs inside a DebugAccess scope.
#include "socket_owners.h"
#include "socket_owners_testing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "debug_capabilities.h"
#include "fault_injection.h"
#include "files.h"
#include "kernel_socket.h"
#include "root.h"
#include "text_parse.h"

namespace lystrel::linux {
namespace {

constexpr std::string_view kSocketPrefix = "socket:[";

// The scan's folder buffers: one for the entries of /proc itself, one reused
// for every /proc/PID/fd. Plain statics, as the program has one thread. Each
// is in use only while one listing runs, and no listing starts another over
// the same buffer: Scan lists /proc into procEntries and, inside that
// listing, each fd folder into fdEntries; ProcessAppeared lists /proc into
// procEntries and is never called from within Scan.
char procEntries[32 * 1024];
char fdEntries[32 * 1024];

int OpenProc() { return OpenFolder(kNoFolder, HostPath("/proc").c_str(), Fault::ProcDirectoryOpen); }

// The effective uid on the "Uid:" line of a /proc/PID/status text: the
// second of the real, effective, saved and filesystem uids.
uint32_t ParseEffectiveUid(std::string_view status) {
    std::optional<std::string_view> line = LabelledLine(status, "Uid:");
    if (!line) return kUnknownUid;
    NextToken(*line);  // the real uid
    const std::optional<uint64_t> uid = ParseDecimal(NextToken(*line));
    return uid && *uid < kUnknownUid ? static_cast<uint32_t>(*uid) : kUnknownUid;
}

uint32_t ReadEffectiveUid(uint32_t pid) {
    static std::string text;  // reused: one status file at a time
    if (!ReadFile(HostPath("/proc/" + std::to_string(pid) + "/status"), FileRole::Proc, text)) return kUnknownUid;
    return ParseEffectiveUid(text);
}

}  // namespace

std::optional<uint64_t> ParseSocketLink(std::string_view target) {
    if (target.size() <= kSocketPrefix.size() + 1 || target.substr(0, kSocketPrefix.size()) != kSocketPrefix ||
        target.back() != ']')
        return std::nullopt;
    return ParseDecimal(target.substr(kSocketPrefix.size(), target.size() - kSocketPrefix.size() - 1));
}

void SocketOwnerIndex::Scan() {
    // An index is scanned only once a scan has ended: one that running out
    // of descriptors or memory cut short is never taken for a whole one.
    scanned = false;
    complete = false;
    holders.clear();
    pids.clear();
    const DebugAccess access;
    const Descriptor proc(OpenProc());
    if (!proc.valid()) {
        scanned = true;
        return;
    }
    complete = true;

    char fdPath[32];
    char target[64];

    const bool listed = ForEachEntry(proc.get(), Fault::DirectoryRead, procEntries, sizeof procEntries,
                                     [&](std::string_view name, unsigned char type) {
        if (type != DT_DIR && type != DT_UNKNOWN) return;
        const std::optional<uint32_t> pid = ParsePid(name);
        if (!pid) return;
        pids.push_back(*pid);
        std::memcpy(fdPath, name.data(), name.size());
        std::memcpy(fdPath + name.size(), "/fd", 4);
        const Descriptor fdFolder(OpenFolder(proc.get(), fdPath, Fault::FdDirectoryOpen));
        if (!fdFolder.valid()) {
            // A process that ended has nothing left to find; any other
            // failure (most often: not ours to read) leaves it unread.
            if (errno != ENOENT) complete = false;
            return;
        }
        const bool read = ForEachEntry(fdFolder.get(), Fault::DirectoryRead, fdEntries, sizeof fdEntries,
                                       [&](std::string_view fdName, unsigned char fdType) {
            if (fdType != DT_LNK && fdType != DT_UNKNOWN) return;
            // Entry names come NUL-terminated from the kernel's buffer.
            const ssize_t length =
                Faulted(Fault::FdLinkRead) ? -1 : readlinkat(fdFolder.get(), fdName.data(), target, sizeof target);
            if (length < 0 && errno != ENOENT) complete = false;
            if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return;
            const std::optional<uint64_t> inode = ParseSocketLink(std::string_view(target, static_cast<size_t>(length)));
            if (inode) holders.push_back(Holder{*inode, *pid, kUnknownUid});
        });
        if (!read) complete = false;
    });
    if (!listed) complete = false;
    std::sort(pids.begin(), pids.end());

    // By inode, then pid; a process that holds a socket twice counts once.
    std::sort(holders.begin(), holders.end(), [](const Holder& a, const Holder& b) {
        return a.inode != b.inode ? a.inode < b.inode : a.pid < b.pid;
    });
    holders.erase(std::unique(holders.begin(), holders.end(),
                              [](const Holder& a, const Holder& b) { return a.inode == b.inode && a.pid == b.pid; }),
                  holders.end());
    ReadSharedHoldersUsers();
    scanned = true;
}

void SocketOwnerIndex::ReadSharedHoldersUsers() {
    // The user of each process that shares a socket, so that OwnerOf can
    // prefer the holders of the socket's own user. A process is read once.
    std::unordered_map<uint32_t, uint32_t> uidByPid;
    for (size_t first = 0; first < holders.size();) {
        size_t end = first + 1;
        while (end < holders.size() && holders[end].inode == holders[first].inode) ++end;
        for (size_t index = first; end - first > 1 && index < end; ++index) {
            Holder& holder = holders[index];
            auto known = uidByPid.find(holder.pid);
            if (known == uidByPid.end()) known = uidByPid.emplace(holder.pid, ReadEffectiveUid(holder.pid)).first;
            holder.uid = known->second;
        }
        first = end;
    }
}

bool SocketOwnerIndex::ProcessAppeared() const {
    const Descriptor proc(OpenProc());
    if (!proc.valid()) return false;
    bool appeared = false;
    ForEachEntry(proc.get(), Fault::DirectoryRead, procEntries, sizeof procEntries,
                 [&](std::string_view name, unsigned char type) {
        if (appeared || (type != DT_DIR && type != DT_UNKNOWN)) return;
        const std::optional<uint32_t> pid = ParsePid(name);
        if (pid && !std::binary_search(pids.begin(), pids.end(), *pid)) appeared = true;
    });
    return appeared;
}

std::optional<uint32_t> SocketOwnerIndex::OwnerOf(uint64_t inode, uint32_t socketUid) const {
    auto first = std::lower_bound(holders.begin(), holders.end(), inode,
                                  [](const Holder& holder, uint64_t wanted) { return holder.inode < wanted; });
    if (first == holders.end() || first->inode != inode) return std::nullopt;
    if (socketUid != kUnknownUid) {
        for (auto holder = first; holder != holders.end() && holder->inode == inode; ++holder)
            if (holder->uid == socketUid) return holder->pid;
    }
    return first->pid;
}

size_t ScannedInodeCount(const SocketOwnerIndex& index) {
    size_t count = 0;
    for (size_t at = 0; at < index.holders.size(); ++at)
        if (at == 0 || index.holders[at].inode != index.holders[at - 1].inode) ++count;
    return count;
}

}  // namespace lystrel::linux
