// Checks the Windows system queries (the lystrel_system objects that
// lystrel.exe links) against what the Win32 implementation it runs on answers
// by other routes. Runs under Wine in `make check`; prints one line per check
//
//   PASS <name>
//   FAIL <name>: <what was seen>
//   SKIP <name>: <why it could not run>
//
// and ends with "<n> skipped" and "<n> passed, <n> failed". The exit status is
// 0 only when nothing failed.
//
//   lystrel_system_checks.exe
//       image paths, the debug privilege, endpoint tables and address texts
//   lystrel_system_checks.exe --time-zone <case prefix> <offset now, +HHMM>
//       the local time checks, in a process started with TZ set to the zone
//       (Wine takes the zone from the Unix environment it starts in, not from
//       the Windows environment of CreateProcess); the offset is what the
//       host's own zone data says is in force now
//   lystrel_system_checks.exe --fatal-paths
//       the fatal paths of lystrel.exe over a stand-in IP Helper whose tables
//       fail on demand (under Wine: started with WINEDLLOVERRIDES=iphlpapi=n,b)
//   lystrel_system_checks.exe --privilege-child <restricted|removed>
//       a child of the debug privilege checks
#include "win32.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "windows_queries.h"

namespace lystrel::test {
namespace {

// ---- the runner ----------------------------------------------------------

int passed = 0;
// These counters, together with passed, are shared by every check in this process and by Relay.
// Each mode's exit status and the closing summary lines are read from them.
int failed = 0;
int skipped = 0;

// Flushes after every line, so a parent reading this process's standard output through a pipe sees
// each result when it is printed, not when the buffer fills or the process exits.
void Line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void Pass(const std::string& name) {
    ++passed;
    Line("PASS " + name);
}

void Fail(const std::string& name, const std::string& detail) {
    ++failed;
    Line("FAIL " + name + ": " + detail);
}

void Skip(const std::string& name, const std::string& reason) {
    ++skipped;
    Line("SKIP " + name + ": " + reason);
}

// Passes when detail is empty, else fails with it.
void Expect(const std::string& name, const std::string& detail) {
    if (detail.empty())
        Pass(name);
    else
        Fail(name, detail);
}

// Counts the result lines of a child's output and prints them as this run's own.
void Relay(const std::string& output) {
    // The output is split on LF alone; any text after the last LF still forms a line.
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        // A child writing its standard output in text mode ends lines in CR LF. The CR is dropped
        // so that the relayed line gets a single end of line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        // Only result lines are counted and printed. Any summary or other text from the child is
        // dropped, so nothing is counted twice.
        if (line.rfind("PASS ", 0) == 0) {
            ++passed;
            Line(line);
        } else if (line.rfind("FAIL ", 0) == 0) {
            ++failed;
            Line(line);
        } else if (line.rfind("SKIP ", 0) == 0) {
            ++skipped;
            Line(line);
        }
    }
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// GetLastError is read while the string is built. Call this right after the failing call, before
// any other call can change the thread's last error.
std::string Error(const char* call) { return std::string(call) + " failed, error " + std::to_string(GetLastError()); }

// length is the number of characters copied, without the terminating NUL. A path longer than the
// 1024-byte buffer comes back cut short.
std::string OwnPath() {
    char path[1024] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length);
}

std::string OwnFolder() {
    std::string path = OwnPath();
    // Keeps the trailing backslash so file names can be appended directly. With no backslash at
    // all, npos + 1 wraps to 0 and the folder is empty.
    return path.substr(0, path.find_last_of('\\') + 1);
}

// ---- child processes ------------------------------------------------------

struct ChildOutput {
    // When started is false, error names the failing call. output and exitCode hold results only
    // after a start.
    bool started = false;
    std::string error;
    std::string output;
    DWORD exitCode = 0;
};

// Start-up information that gives a child these standard input and output
// handles and our standard error.
template <typename StartupInfo>
StartupInfo StartupWith(HANDLE input, HANDLE output) {
    StartupInfo startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // With STARTF_USESTDHANDLES the child takes these three handles. They reach it only if they
    // are inheritable and the create call passes TRUE for inheritance, as every caller here does.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return startup;
}

// Runs a command line with its standard output into a pipe and collects it.
// environment: a block of NUL-terminated "NAME=VALUE" texts, or empty for ours.
// token: a primary token to start the child with, or null for ours.
ChildOutput RunCollecting(const std::string& commandLine, const std::string& environment, HANDLE token) {
    ChildOutput result;
    // Both pipe ends are created inheritable, and the read end is made private just after, so only
    // the write end passes to the child as its standard output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        result.error = Error("CreatePipe");
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = StartupWith<STARTUPINFOA>(GetStdHandle(STD_INPUT_HANDLE), writeEnd);
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    // A writable NUL-terminated copy, because the create calls take the command line as a
    // non-const buffer.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    // An empty environment passes null, which gives the child our own environment. A non-empty
    // block must already end with the extra NUL that EnvironmentWith adds, and it is read as ANSI
    // text because no Unicode flag is given.
    void* block = environment.empty() ? nullptr : const_cast<char*>(environment.data());
    // With a token, the child runs under that token, as the restricted-token privilege check
    // needs; otherwise it runs under ours.
    BOOL created = token != nullptr
        ? CreateProcessAsUserA(token, nullptr, line.data(), nullptr, nullptr, TRUE, 0, block, nullptr,
                               &startup, &process)
        : CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, block, nullptr, &startup,
                         &process);
    if (!created) result.error = Error(token != nullptr ? "CreateProcessAsUserA" : "CreateProcessA");
    // Our copy of the write end is closed before reading, whether or not the child started. While
    // any write handle stays open here, ReadFile would never report the end of the pipe and the
    // loop below would block for ever.
    CloseHandle(writeEnd);
    if (created) {
        result.started = true;
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &read, nullptr) && read > 0) result.output.append(buffer, read);
        WaitForSingleObject(process.hProcess, INFINITE);
        // The exit code is read only after the wait, so it is the final code and not STILL_ACTIVE.
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(readEnd);
    return result;
}

// A child that lives until its standard input reaches its end.
struct PipeChild {
    // Zeroed, so End can tell from a null hProcess that no child is running, and can safely run
    // twice.
    PROCESS_INFORMATION process = {};
    HANDLE input = nullptr;  // our end of its standard input
    std::string error;

    // Gives the child the read end of a fresh pipe as its standard input and keeps the write end
    // in input; the child lives until End closes that end. Returns false with error set when the
    // pipe or the process cannot be made.
    bool Start(const std::string& image, bool wide) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr;
        if (!CreatePipe(&readEnd, &input, &inherit, 0)) {
            error = Error("CreatePipe");
            return false;
        }
        // Our write end must not be inherited. Otherwise the child would hold a writer of its own
        // input and never see the end of it when End closes ours.
        SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
        BOOL created;
        if (wide) {
            // Paths beyond MAX_PATH: the wide call with the \\?\ prefix.
            std::wstring path(image.begin(), image.end());
            std::wstring commandLine = L"\"" + path + L"\"";
            STARTUPINFOW startup = StartupWith<STARTUPINFOW>(readEnd, GetStdHandle(STD_OUTPUT_HANDLE));
            created = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process);
            if (!created) {
                path = L"\\\\?\\" + path;
                created = CreateProcessW(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                         nullptr, &startup, &process);
            }
        } else {
            std::string commandLine = Quote(image);
            STARTUPINFOA startup = StartupWith<STARTUPINFOA>(readEnd, GetStdHandle(STD_OUTPUT_HANDLE));
            created = CreateProcessA(image.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &process);
        }
        // error names the wide call for either wide try; GetLastError then reports the last call
        // made.
        if (!created) error = Error(wide ? "CreateProcessW" : "CreateProcessA");
        // The child now holds its own copy of the read end, so ours is closed in both outcomes. On
        // failure, input stays open until End.
        CloseHandle(readEnd);
        return created != FALSE;
    }

    // Lets the child end, waits for it and closes every handle to it.
    void End() {
        // Closing our end of the pipe makes the child's read loop see the end and return; the wait
        // below then ends when the child exits.
        if (input != nullptr) CloseHandle(input);
        input = nullptr;
        if (process.hProcess != nullptr) {
            WaitForSingleObject(process.hProcess, INFINITE);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        // Reset to zeros, so the destructor's End after an explicit End closes nothing twice.
        process = PROCESS_INFORMATION();
    }

    ~PipeChild() { End(); }
};

// ---- image paths ----------------------------------------------------------

std::string DescribePath(const std::optional<std::string>& path) {
    return path ? Quote(*path) : std::string("none");
}

// Whether no process has this id, by the process list.
bool PidInUse(DWORD pid) {
    // A process list that cannot be read counts as in use. Every entry is visited, and the result
    // is true once any entry carries the pid.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return true;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        found = found || entry.th32ProcessID == pid;
    CloseHandle(snapshot);
    return found;
}

// A copy of the pipe child whose full path is `length` characters long, in a
// folder of its own under the temporary folder. Returns the path, or empty.
std::string LongImageCopy(const std::string& child, size_t length, const std::string& folder, std::string* why) {
    std::wstring wideFolder(folder.begin(), folder.end());
    CreateDirectoryW((L"\\\\?\\" + wideFolder).c_str(), nullptr);
    const std::string suffix = ".exe";
    // The folder, a backslash, at least one name character and the suffix must all fit within the
    // requested length.
    if (folder.size() + 1 + suffix.size() + 1 > length) {
        *why = "the temporary folder's path is too long";
        return std::string();
    }
    // The name fills the rest; a name above 255 characters is split into folders.
    std::string path = folder;
    // Worked through: a 40-character folder and length 259 give rest 215. One pass adds a
    // backslash and 199 d's (200 characters), leaving 15. A backslash, 14 n's and .exe then end
    // the path at 40 + 200 + 15 + 4 = 259. No component exceeds 204 characters.
    size_t rest = length - folder.size() - suffix.size();  // including its backslashes
    while (rest > 201) {
        path += "\\" + std::string(199, 'd');
        rest -= 200;
        std::wstring wide(path.begin(), path.end());
        CreateDirectoryW((L"\\\\?\\" + wide).c_str(), nullptr);
    }
    path += "\\" + std::string(rest - 1, 'n') + suffix;
    std::wstring source(child.begin(), child.end());
    std::wstring target(path.begin(), path.end());
    if (!CopyFileW(source.c_str(), (L"\\\\?\\" + target).c_str(), FALSE)) {
        *why = Error("CopyFileW");
        return std::string();
    }
    return path;
}

void CheckImagePaths() {
    // Checks run in this order: our own pid, a live and then an ended pipe child, pids that name
    // no process, and children started from paths of 259, 260 and 300 characters.
    system::WindowsSystemQueries queries;

    {
        std::string own = OwnPath();
        std::optional<std::string> path = queries.QueryProcessImagePath(GetCurrentProcessId());
        Expect("image_path.own_pid", path && *path == own ? std::string()
               : "gave " + DescribePath(path) + ", GetModuleFileNameA gives " + Quote(own));
    }

    // The pipe child must sit beside this exe. Its path is compared exactly as given, so the query
    // must return exactly this text.
    const std::string childImage = OwnFolder() + "lystrel_pipe_child.exe";
    {
        PipeChild child;
        if (!child.Start(childImage, false)) {
            Fail("image_path.child", child.error);
            Fail("image_path.ended_child", "no child: " + child.error);
        } else {
            DWORD pid = child.process.dwProcessId;
            std::optional<std::string> path = queries.QueryProcessImagePath(pid);
            Expect("image_path.child", path && *path == childImage ? std::string()
                   : "pid " + std::to_string(pid) + " gave " + DescribePath(path) + ", started as " + Quote(childImage));
            // After End, the child has exited and every handle to it is closed, so a query by its
            // pid must give none.
            child.End();
            std::optional<std::string> after = queries.QueryProcessImagePath(pid);
            std::string detail;
            if (after) {
                // What the platform still holds under that pid.
                DWORD code = 0;
                HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
                if (process != nullptr) {
                    GetExitCodeProcess(process, &code);
                    CloseHandle(process);
                }
                detail = "pid " + std::to_string(pid) + " gave " + DescribePath(after) +
                         " after it ended and every handle was closed (OpenProcess " +
                         (process != nullptr ? "succeeds, exit code " + std::to_string(code) : std::string("fails")) +
                         (PidInUse(pid) ? ", still in the process list)" : ", not in the process list)");
            }
            // Wine keeps an ended child's process object after every handle
            // to it is closed: OpenProcess still opens the ended process there.
            bool lingering = after && !PidInUse(pid) && detail.find("succeeds, exit code 0,") != std::string::npos;
            // The skip needs all three conditions: the query found a path, the pid is absent from
            // the process list, and OpenProcess still opens the process with exit code 0, which
            // the pipe child returns. The last two are read back from the detail text built above.
            // Any other leftover fails.
            if (lingering)
                Skip("image_path.ended_child", "the platform still opens the ended process: " + detail);
            else
                Expect("image_path.ended_child", detail);
        }
    }

    {
        std::optional<std::string> path = queries.QueryProcessImagePath(0);
        Expect("image_path.pid_zero", !path ? std::string() : "gave " + DescribePath(path));
    }

    {
        // Process ids are multiples of 4; take one far above any in use.
        DWORD pid = 0x3FFFFFFC;
        while (PidInUse(pid)) pid -= 4;
        // Stepping down by 4 keeps the pid a multiple of 4 until the process list no longer shows
        // it; that pid must give none.
        std::optional<std::string> path = queries.QueryProcessImagePath(pid);
        Expect("image_path.unused_pid", !path ? std::string()
               : "pid " + std::to_string(pid) + " gave " + DescribePath(path));
    }

    char temp[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temp, temp);
    // The pid in the folder name keeps concurrent runs apart. Each case appends its length, so
    // each case copies into a folder of its own.
    std::string folder = std::string(temp) + "lystrel-long-" + std::to_string(GetCurrentProcessId());
    struct LongCase {
        const char* name;
        size_t length;
        bool named;  // whether the path fits the 260-character buffer
    };
    // 259 characters plus the terminating NUL just fill a 260-character buffer; 260 and 300 do
    // not. For those two, the query must give none rather than a cut-off path.
    const LongCase cases[] = {
        {"image_path.path_259", 259, true},
        {"image_path.path_260", 260, false},
        {"image_path.path_300", 300, false},
    };
    for (const LongCase& test : cases) {
        std::string why;
        std::string image = LongImageCopy(childImage, test.length, folder + "-" + std::to_string(test.length), &why);
        if (image.empty()) {
            Fail(test.name, "cannot place an image at a path of " + std::to_string(test.length) + " characters: " + why);
            continue;
        }
        PipeChild child;
        // Paths that do not fit are started with the wide call, since the ANSI call cannot take
        // them. A platform that refuses is skipped, not failed.
        if (!child.Start(image, !test.named)) {
            Skip(test.name, "this platform cannot start an image at a path of " + std::to_string(test.length) +
                                " characters: " + child.error);
            continue;
        }
        // The other route: the wide call with a large buffer names the image in full.
        std::wstring wide(1024, L'\0');
        // wideLength goes in as the buffer size in characters and comes back as the length
        // written, without the NUL.
        DWORD wideLength = static_cast<DWORD>(wide.size());
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.process.dwProcessId);
        bool wideOk = process != nullptr && QueryFullProcessImageNameW(process, 0, &wide[0], &wideLength);
        if (process != nullptr) CloseHandle(process);
        wide.resize(wideOk ? wideLength : 0);
        std::optional<std::string> path = queries.QueryProcessImagePath(child.process.dwProcessId);
        std::string detail;
        // The independent length check comes first. If the wide route does not see exactly the
        // requested length, the copy does not test the case, and the query is not judged.
        if (!wideOk || wide.size() != test.length)
            detail = "QueryFullProcessImageNameW names " + std::to_string(wide.size()) + " characters, not " +
                     std::to_string(test.length);
        else if (test.named && !(path && *path == image))
            detail = "gave " + DescribePath(path) + " for the " + std::to_string(test.length) + "-character path";
        else if (!test.named && path)
            detail = "gave " + std::to_string(path->size()) + " characters " + DescribePath(path) +
                     " for a path the 260-character buffer cannot hold";
        Expect(test.name, detail);
    }
}

// ---- the debug privilege --------------------------------------------------

struct Privilege {
    LUID luid;
    DWORD attributes;
};

// The first call only learns the size and is expected to fail; 16 spare bytes are added, and the
// second call decides. Each LUID and its attributes are copied out, so the buffer can be freed on
// return.
bool ReadPrivileges(HANDLE token, std::vector<Privilege>* privileges, std::string* why) {
    DWORD size = 0;
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size + 16);
    if (!GetTokenInformation(token, TokenPrivileges, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
        *why = Error("GetTokenInformation");
        return false;
    }
    const TOKEN_PRIVILEGES* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    privileges->clear();
    for (DWORD index = 0; index < list->PrivilegeCount; ++index)
        privileges->push_back({list->Privileges[index].Luid, list->Privileges[index].Attributes});
    return true;
}

// TOKEN_QUERY is enough for reading. The token handle is closed whether or not the read succeeds.
bool OwnPrivileges(std::vector<Privilege>* privileges, std::string* why) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        *why = Error("OpenProcessToken");
        return false;
    }
    bool ok = ReadPrivileges(token, privileges, why);
    CloseHandle(token);
    return ok;
}

// The LUID is looked up by name on each call and compared part by part, since LUID has no ==.
// Returns null when the lookup fails or no entry carries it.
const Privilege* FindDebug(const std::vector<Privilege>& privileges) {
    LUID debug = {};
    if (!LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &debug)) return nullptr;
    for (const Privilege& privilege : privileges)
        if (privilege.luid.LowPart == debug.LowPart && privilege.luid.HighPart == debug.HighPart) return &privilege;
    return nullptr;
}

// Lists each privilege as LowPart=attributes inside braces, for messages; an empty list gives "{
// }".
std::string DescribePrivileges(const std::vector<Privilege>& privileges) {
    std::string text;
    for (const Privilege& privilege : privileges)
        text += " " + std::to_string(privilege.luid.LowPart) + "=" + std::to_string(privilege.attributes);
    return "{" + text + " }";
}

// In a process whose token does not hold the privilege: the call changes nothing.
void CheckUnchangedWithoutPrivilege(const std::string& name) {
    // The check needs a token without the privilege, so a token that still holds it is skipped.
    // The lists are compared entry by entry in order, so even a reordering counts as a change.
    std::vector<Privilege> before, after;
    std::string why;
    if (!OwnPrivileges(&before, &why)) return Fail(name, why);
    if (FindDebug(before) != nullptr)
        return Skip(name, "the child's token still holds SeDebugPrivilege " + DescribePrivileges(before));
    system::WindowsSystemQueries().EnableDebugPrivilege();
    if (!OwnPrivileges(&after, &why)) return Fail(name, why);
    bool same = before.size() == after.size();
    for (size_t index = 0; same && index < before.size(); ++index)
        same = before[index].luid.LowPart == after[index].luid.LowPart &&
               before[index].luid.HighPart == after[index].luid.HighPart &&
               before[index].attributes == after[index].attributes;
    Expect(name, same ? std::string()
           : "the token changed from " + DescribePrivileges(before) + " to " + DescribePrivileges(after));
}

// Runs as a child of the debug privilege checks and prints one result line, which the parent
// relays; how is restricted or removed. Returns 1 when that check failed.
int PrivilegeChild(const std::string& how) {
    const std::string name = "debug_privilege.unchanged_" + how;
    if (how == "removed") {
        // Drops the privilege from this process's token for good.
        HANDLE token = nullptr;
        TOKEN_PRIVILEGES remove;
        std::memset(&remove, 0, sizeof remove);
        remove.PrivilegeCount = 1;
        // A single entry, whose LUID the lookup in the condition below fills in before
        // AdjustTokenPrivileges applies the removal.
        remove.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token) ||
            !LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &remove.Privileges[0].Luid) ||
            !AdjustTokenPrivileges(token, FALSE, &remove, 0, nullptr, nullptr)) {
            // A token that cannot be changed is reported as a skip, and the child exits 0, so the
            // parent relays the skip instead of failing.
            Skip(name, Error("removing SeDebugPrivilege"));
            return 0;
        }
        CloseHandle(token);
    }
    CheckUnchangedWithoutPrivilege(name);
    return failed == 0 ? 0 : 1;
}

void CheckDebugPrivilege() {
    {
        // Requires the privilege to be held. After the call, it must carry SE_PRIVILEGE_ENABLED,
        // and the number of privileges must not change.
        const std::string name = "debug_privilege.enabled_when_held";
        std::vector<Privilege> before, after;
        std::string why;
        if (!OwnPrivileges(&before, &why)) {
            Fail(name, why);
        } else if (FindDebug(before) == nullptr) {
            Skip(name, "this process's token does not hold SeDebugPrivilege " + DescribePrivileges(before));
        } else {
            system::WindowsSystemQueries().EnableDebugPrivilege();
            if (!OwnPrivileges(&after, &why)) {
                Fail(name, why);
            } else {
                const Privilege* debug = FindDebug(after);
                std::string detail;
                if (debug == nullptr || (debug->attributes & SE_PRIVILEGE_ENABLED) == 0)
                    detail = "SeDebugPrivilege not enabled afterwards: " + DescribePrivileges(after);
                else if (after.size() != before.size())
                    detail = "the number of privileges changed: " + DescribePrivileges(after);
                Expect(name, detail);
            }
        }
    }

    // A child started with a restricted token that holds no privileges but
    // SeChangeNotifyPrivilege, and a child that removed the privilege itself.
    {
        const std::string name = "debug_privilege.unchanged_restricted";
        HANDLE token = nullptr, restricted = nullptr;
        // The handle is opened with full access so that the restricted token can be made from it.
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) {
            Fail(name, Error("OpenProcessToken"));
        } else if (!CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE, 0, nullptr, 0, nullptr, 0, nullptr,
                                          &restricted)) {
            Skip(name, Error("CreateRestrictedToken"));
        } else {
            std::vector<Privilege> held;
            std::string why;
            // The child is started before the token is examined. The outcomes are weighed in
            // order: a token that kept SeDebugPrivilege makes the check meaningless and is
            // skipped; a child that could not start is skipped; a child that printed no line with
            // this check's name fails. Otherwise its lines are relayed and counted here.
            ChildOutput child = RunCollecting(Quote(OwnPath()) + " --privilege-child restricted", "", restricted);
            if (ReadPrivileges(restricted, &held, &why) && FindDebug(held) != nullptr)
                Skip(name, "CreateRestrictedToken(DISABLE_MAX_PRIVILEGE) kept SeDebugPrivilege: " +
                               DescribePrivileges(held));
            else if (!child.started)
                Skip(name, "cannot start a child with the restricted token: " + child.error);
            else if (child.output.find(name) == std::string::npos)
                Fail(name, "the child printed no result, exit code " + std::to_string(child.exitCode));
            else
                Relay(child.output);
            CloseHandle(restricted);
        }
        if (token != nullptr) CloseHandle(token);
    }
    {
        const std::string name = "debug_privilege.unchanged_removed";
        // A null token starts the child under our own token. The child removes the privilege
        // itself, so only a missing result line fails here.
        ChildOutput child = RunCollecting(Quote(OwnPath()) + " --privilege-child removed", "", nullptr);
        if (!child.started || child.output.find(name) == std::string::npos)
            Fail(name, "the child printed no result: " + child.error + " exit code " + std::to_string(child.exitCode));
        else
            Relay(child.output);
    }
}

// ---- local time -----------------------------------------------------------

constexpr uint64_t kPerMinute = 600000000ull;
// Both counts are in 100-ns intervals: 60 s at 10,000,000 intervals per second make one minute,
// and 1440 minutes make one day.
constexpr uint64_t kPerDay = 1440ull * kPerMinute;

// Calendar fields of a count of 100-ns intervals since 1601-01-01, computed
// here without the platform (proleptic Gregorian calendar).
LocalCalendarTime FieldsOf(uint64_t value) {
    // Worked through for value 0: days 584694, era 4, dayOfEra 306, yearOfEra 0, dayOfYear 306,
    // shifted 10, which gives day 1, month 1 and year 0 + 1600 + 1 = 1601, at 00:00. Years here
    // start in March, which is why January and February add one to the year.
    int64_t days = static_cast<int64_t>(value / kPerDay) - 134774 + 719468;  // from 0000-03-01
    const uint64_t minutes = (value % kPerDay) / kPerMinute;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    LocalCalendarTime time;
    time.day = static_cast<uint16_t>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    time.month = static_cast<uint16_t>(shifted < 10 ? shifted + 3 : shifted - 9);
    time.year = static_cast<uint16_t>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<uint16_t>(minutes / 60);
    time.minute = static_cast<uint16_t>(minutes % 60);
    return time;
}

std::string DescribeTime(const LocalCalendarTime& time) {
    char text[64];
    // Four-digit year with zero padding; a year above 9999 simply prints more digits.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", time.year, time.month, time.day, time.hour,
                  time.minute);
    return text;
}

// Runs in a child whose TZ is the zone: every case is named <prefix>.<case>.
int TimeChild(const std::string& prefix, const std::string& hostOffset) {
    TIME_ZONE_INFORMATION zone;
    std::memset(&zone, 0, sizeof zone);
    // which tells whether standard time, daylight time or neither is in force. Only the bias of
    // that state is added, so an unknown state uses Bias alone.
    DWORD which = GetTimeZoneInformation(&zone);
    long bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    // Worked through: Bias -60 with daylight in force and DaylightBias -60 gives bias -120, so
    // offsetMinutes is +120.
    const long offsetMinutes = -bias;  // local = UTC + offset

    // The host's offset in +HHMM form against the platform's.
    {
        long host = 0;
        // Parses +HHMM or -HHMM: for example, +0530 gives 330 and -0330 gives -210. Any other
        // length leaves host at 0 and makes the check fail, since the detail is then never empty.
        if (hostOffset.size() == 5) {
            host = std::atol(hostOffset.substr(1, 2).c_str()) * 60 + std::atol(hostOffset.substr(3, 2).c_str());
            if (hostOffset[0] == '-') host = -host;
        }
        const std::string detail = hostOffset.size() == 5 && host == offsetMinutes ? std::string()
            : "GetTimeZoneInformation gives " + std::to_string(offsetMinutes) + " minutes (state " +
                  std::to_string(which) + ", daylight bias " + std::to_string(zone.DaylightBias) +
                  "), the host's zone data " + hostOffset;
        // Wine describes every daylight saving as 60 minutes; a zone whose
        // shift is 30 minutes (Lord Howe) is then off by 30 while it is in force.
        if (!detail.empty() && which == TIME_ZONE_ID_DAYLIGHT && zone.DaylightBias == -60 &&
            offsetMinutes - host == 30)
            Skip(prefix + ".offset_now", "Wine takes this zone's 30-minute daylight saving as 60: " + detail);
        else
            Expect(prefix + ".offset_now", detail);
    }

    struct TimeCase {
        const char* name;
        uint64_t value;
    };
    // Values from the start of the count up to and beyond the signed 64-bit limit; those at or
    // above 2^63 test the fallback.
    const TimeCase cases[] = {
        {"zero", 0},
        {"unix_epoch", 116444736000000000ull},
        {"y2038", 116444736000000000ull + 2147483648ull * 10000000ull},
        {"y9999_last_minute", 116444736000000000ull + 253402300740ull * 10000000ull},
        {"year_above_9999", 5800000000000000000ull},
        {"max_signed", 0x7FFFFFFFFFFFFFFFull},
        {"sign_bit", 0x8000000000000000ull},
        {"all_ones", 0xFFFFFFFFFFFFFFFFull},
    };
    system::WindowsSystemQueries queries;
    for (const TimeCase& test : cases) {
        // The local value, when it lies in 0 .. 2^63-1; otherwise the
        // all-zero fallback, as the Linux layer gives.
        LocalCalendarTime expected;
        // The offset in 100-ns intervals; the local value is UTC plus this.
        const int64_t offset = static_cast<int64_t>(offsetMinutes) * static_cast<int64_t>(kPerMinute);
        if (test.value < 0x8000000000000000ull) {
            const int64_t utc = static_cast<int64_t>(test.value);
            // Checked without overflowing. For example, max_signed at an offset of +60 minutes
            // does not fit, and zero at -300 minutes falls below 0; in both cases expected keeps
            // its default value.
            const bool fits = offset >= 0 ? utc <= INT64_MAX - offset : utc >= -offset;
            if (fits) expected = FieldsOf(static_cast<uint64_t>(utc + offset));
        }
        LocalCalendarTime got = queries.ToLocalCalendarTime(test.value);
        std::string detail;
        // Only year, month, day, hour and minute are compared.
        if (got.year != expected.year || got.month != expected.month || got.day != expected.day ||
            got.hour != expected.hour || got.minute != expected.minute)
            detail = "gave " + DescribeTime(got) + ", expected " + DescribeTime(expected) + " at offset " +
                     std::to_string(offsetMinutes) + " minutes";
        Expect(prefix + "." + test.name, detail);
    }
    // This mode prints no summary line; the exit status alone gives its outcome.
    return failed == 0 ? 0 : 1;
}

// ---- endpoint tables and address texts -------------------------------------

struct OpenSocket {
    SOCKET handle = INVALID_SOCKET;
    // Closes the socket when the holder goes out of scope, so every return path of CheckEndpoints
    // releases its sockets.
    ~OpenSocket() {
        if (handle != INVALID_SOCKET) closesocket(handle);
    }
};

// Binds a socket of the kind to the address (port 0) and returns its port, or 0.
uint16_t BindSocket(OpenSocket& socketHandle, int family, bool tcp, const char* address, bool v6only,
                    std::string* why) {
    socketHandle.handle = socket(family, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    if (socketHandle.handle == INVALID_SOCKET) {
        *why = "socket failed, error " + std::to_string(WSAGetLastError());
        return 0;
    }
    if (family == AF_INET6) {
        DWORD only = v6only ? 1 : 0;
        setsockopt(socketHandle.handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    }
    sockaddr_storage storage;
    std::memset(&storage, 0, sizeof storage);
    int length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    void* addressBytes = family == AF_INET ? static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&storage)->sin_addr)
                                           : static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&storage)->sin6_addr);
    // The port stays 0 from the memset, so bind lets the system choose a free port, which
    // getsockname reads back below.
    storage.ss_family = static_cast<short>(family);
    if (InetPtonA(family, address, addressBytes) != 1) {
        *why = std::string("InetPtonA cannot read ") + address;
        return 0;
    }
    // TCP sockets also listen, with a backlog of 4. Returns 0 on any failure; a bound socket never
    // has port 0.
    if (bind(socketHandle.handle, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        (tcp && listen(socketHandle.handle, 4) != 0) ||
        getsockname(socketHandle.handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        *why = std::string("bind/listen on ") + address + " failed, error " + std::to_string(WSAGetLastError());
        return 0;
    }
    return ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// The text of an address by the other route: InetNtopA, and "%scope" when nonzero.
std::string NtopText(const ListeningEndpoint& endpoint) {
    // Sized for the longest IPv6 text plus room for a %scope suffix.
    char text[INET6_ADDRSTRLEN + 16] = {};
    const bool ipv4 = endpoint.family == AddressFamily::IPv4;
    IN_ADDR v4;
    IN6_ADDR v6;
    // Both copies are taken from the same bytes; IPv4 uses only the first 4.
    std::memcpy(&v4, endpoint.localAddress, 4);
    std::memcpy(&v6, endpoint.localAddress, 16);
    if (InetNtopA(ipv4 ? AF_INET : AF_INET6, ipv4 ? static_cast<void*>(&v4) : static_cast<void*>(&v6), text,
                  sizeof text) == nullptr)
        return "(InetNtopA failed)";
    std::string result = text;
    if (!ipv4 && endpoint.scopeId != 0) result += "%" + std::to_string(endpoint.scopeId);
    return result;
}

// Maps a socket kind to its table: 0 for IPv4 TCP, 1 for IPv4 UDP, 2 for IPv6 TCP and 3 for IPv6
// UDP, matching the order in which tables is filled from kPortSections.
size_t SectionIndex(bool ipv6, bool tcp) { return (ipv6 ? 2 : 0) + (tcp ? 0 : 1); }

void CheckEndpoints() {
    system::WindowsSystemQueries queries;
    WSADATA data;
    // Both the queries' own start-up and this code's WSAStartup must succeed. The second is not
    // tried when the first fails, and the group then records one failure and stops.
    if (queries.StartSocketLayer() != 0 || WSAStartup(0x0202, &data) != 0) {
        Fail("endpoints.socket_layer", "WSAStartup failed");
        return;
    }
    struct SocketCase {
        const char* name;
        int family;
        bool tcp;
        const char* address;
        bool v6only;
        const char* text;  // the address text the table's row must format to
    };
    // Loopback only: no test socket is reachable from outside the machine.
    const SocketCase cases[] = {
        {"endpoints.tcp4_loopback", AF_INET, true, "127.0.0.1", true, "127.0.0.1"},
        {"endpoints.udp4_loopback", AF_INET, false, "127.0.0.1", true, "127.0.0.1"},
        {"endpoints.tcp6_loopback", AF_INET6, true, "::1", true, "::1"},
        {"endpoints.udp6_loopback", AF_INET6, false, "::1", true, "::1"},
        {"endpoints.tcp6_v4mapped", AF_INET6, true, "::ffff:127.0.0.1", false, "::ffff:127.0.0.1"},
        {"endpoints.udp6_v4mapped", AF_INET6, false, "::ffff:127.0.0.1", false, "::ffff:127.0.0.1"},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    std::vector<OpenSocket> sockets(count);
    std::vector<uint16_t> ports(count);
    std::vector<std::string> bindErrors(count);
    // Every socket is bound before any table is read, so each one should appear in the tables read
    // below. A case whose bind failed keeps port 0.
    for (size_t index = 0; index < count; ++index)
        ports[index] = BindSocket(sockets[index], cases[index].family, cases[index].tcp, cases[index].address,
                                  cases[index].v6only, &bindErrors[index]);

    // A connected pair on 127.0.0.1: its client end must not be listed as listening.
    OpenSocket client, accepted;
    uint16_t clientPort = 0;
    std::string connectError;
    // The pair needs the tcp4 listener. accepted is kept open so that the connection stays
    // established while the tables are read.
    if (ports[0] != 0) {
        client.handle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to;
        std::memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(ports[0]);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // to is reused to read the client's own port, which is then looked for among the
        // listeners.
        int length = sizeof to;
        if (connect(client.handle, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            (accepted.handle = accept(sockets[0].handle, nullptr, nullptr)) != INVALID_SOCKET &&
            getsockname(client.handle, reinterpret_cast<sockaddr*>(&to), &length) == 0)
            clientPort = ntohs(to.sin_port);
        else
            connectError = "connect/accept failed, error " + std::to_string(WSAGetLastError());
    }

    EndpointTable tables[4];
    for (size_t section = 0; section < 4; ++section) {
        // Each table is read once, and every later check works on these four results.
        tables[section] = queries.ReadEndpointTable(kPortSections[section]);
        const std::string name = std::string("endpoints.read_section_") + std::to_string(section);
        Expect(name, tables[section].status == EndpointTable::Status::Ok ? std::string()
               : "status " + std::to_string(static_cast<int>(tables[section].status)) + " code " +
                     std::to_string(tables[section].fetchCode));
    }

    for (size_t index = 0; index < count; ++index) {
        const SocketCase& test = cases[index];
        if (ports[index] == 0) {
            // The loopback cases must bind. Only the v4-mapped ones, which need a dual-stack
            // socket, may be refused by the platform, and they are skipped.
            if (test.v6only)
                Fail(test.name, bindErrors[index]);
            else
                Skip(test.name, "this platform does not allow it: " + bindErrors[index]);
            continue;
        }
        const size_t own = SectionIndex(test.family == AF_INET6, test.tcp);
        std::string detail;
        int found = 0;
        for (size_t section = 0; section < 4; ++section) {
            for (const ListeningEndpoint& endpoint : tables[section].endpoints) {
                if (endpoint.localPort != ports[index]) continue;
                AddressText text = queries.FormatEndpointAddress(endpoint);
                if (!text.ok) {
                    detail += " FormatEndpointAddress failed with " + std::to_string(text.errorCode) + ";";
                    continue;
                }
                std::string bare = text.text.substr(0, text.text.find('%'));
                if (bare != test.text) continue;
                if (section != own) {
                    detail += " also listed in section " + std::to_string(section) + ";";
                    continue;
                }
                ++found;
                // The full text, scope included, must equal what InetNtopA gives.
                if (text.text != NtopText(endpoint))
                    detail += " text " + Quote(text.text) + " but InetNtopA gives " + Quote(NtopText(endpoint)) + ";";
                if (endpoint.scopeId != 0 && text.text != bare + "%" + std::to_string(endpoint.scopeId))
                    detail += " scope " + std::to_string(endpoint.scopeId) + " missing from " + Quote(text.text) + ";";
            }
        }
        if (found != 1)
            detail += " listed " + std::to_string(found) + " times in section " + std::to_string(own) + " at port " +
                      std::to_string(ports[index]) + ";";
        Expect(test.name, detail);
    }

    {
        const std::string name = "endpoints.connected_tcp_not_listed";
        if (clientPort == 0) {
            Fail(name, connectError.empty() ? "no listener to connect to" : connectError);
        } else {
            std::string detail;
            // Only the IPv4 TCP table is searched, since that is where the client end would
            // appear.
            for (const ListeningEndpoint& endpoint : tables[0].endpoints)
                if (endpoint.localPort == clientPort) detail = "the client's port " + std::to_string(clientPort) + " is listed";
            Expect(name, detail);
        }
    }

    // Every row of every table, the host's own included: the text equals InetNtopA's.
    {
        const std::string name = "endpoints.every_row_formats_as_inet_ntop";
        std::string detail;
        size_t rows = 0;
        for (const EndpointTable& table : tables) {
            for (const ListeningEndpoint& endpoint : table.endpoints) {
                ++rows;
                AddressText text = queries.FormatEndpointAddress(endpoint);
                if (!text.ok || text.text != NtopText(endpoint))
                    detail += " " + Quote(text.text) + " vs " + Quote(NtopText(endpoint));
            }
        }
        // Tables with no rows at all fail, since the loop above would then prove nothing.
        if (rows == 0) detail = "no rows at all";
        Expect(name, detail);
    }

    // The wildcard addresses, formatted without binding to them.
    struct FormatCase {
        const char* name;
        AddressFamily family;
        const char* address;
        uint32_t scope;
    };
    const FormatCase formats[] = {
        {"format.any4", AddressFamily::IPv4, "0.0.0.0", 0},
        {"format.any6", AddressFamily::IPv6, "::", 0},
        {"format.link_local_scope", AddressFamily::IPv6, "fe80::1", 12},
        {"format.v4mapped_zero", AddressFamily::IPv6, "::ffff:0.0.0.0", 0},
        {"format.longest_zero_run", AddressFamily::IPv6, "2001:db8:0:1:0:0:0:1", 0},
    };
    for (const FormatCase& test : formats) {
        ListeningEndpoint endpoint;
        endpoint.family = test.family;
        endpoint.scopeId = test.scope;
        // InetPtonA writes the bytes straight into localAddress. No socket is involved, so
        // wildcard and link-local addresses can be formatted too.
        InetPtonA(test.family == AddressFamily::IPv4 ? AF_INET : AF_INET6, test.address, endpoint.localAddress);
        AddressText text = queries.FormatEndpointAddress(endpoint);
        Expect(test.name, text.ok && text.text == NtopText(endpoint) ? std::string()
               : "gave " + Quote(text.text) + " (ok " + std::to_string(text.ok) + ", error " +
                     std::to_string(text.errorCode) + "), InetNtopA gives " + Quote(NtopText(endpoint)));
    }
}

// ---- services ---------------------------------------------------------------

// Collects what the report code writes.
class TextSink : public ReportSink {
public:
    // Appends whatever the report code writes, so its text can be searched afterwards.
    void Write(const char* data, size_t size) override { text.append(data, size); }
    void Flush() override {}
    std::string text;
};

const char kServiceName[] = "LystrelCheckService";
const char kServiceDisplay[] = "Lystrel check service";
// The four checks that depend on setup come first, because a failed setup fails exactly the first
// four by index. All six are skipped when no service manager opens.
const char* const kServiceChecks[] = {
    "services.own_service_listed", "services.snapshot_agrees", "services.report_join",
    "services.report_lists_listener", "services.stopped_service_gone", "services.deleted",
};

// The snapshot's entry for the service name, or null.
const ServiceEntry* FindService(const ServiceSnapshot& snapshot, const std::string& name) {
    // An exact, case-sensitive match; the first matching entry wins.
    for (const ServiceEntry& entry : snapshot.entries)
        if (entry.serviceName == name) return &entry;
    return nullptr;
}

// Removes a service of that name, if one is registered (a leftover of a run
// that ended early, or ours at the end). Returns the error, or empty.
std::string DeleteServiceNamed(SC_HANDLE manager, const char* name) {
    // A service that does not exist counts as success. The stop request's result is ignored, and
    // its deletion may only mark the service until every handle to it closes.
    SC_HANDLE service = OpenServiceA(manager, name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (service == nullptr) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? std::string() : Error("OpenServiceA");
    SERVICE_STATUS status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    std::string error = DeleteService(service) ? std::string() : Error("DeleteService");
    CloseServiceHandle(service);
    return error;
}

// Every entry against OpenServiceA + QueryServiceStatusEx + GetServiceDisplayNameA.
std::string CompareSnapshotEntries(SC_HANDLE manager, const ServiceSnapshot& snapshot) {
    std::string detail;
    for (const ServiceEntry& entry : snapshot.entries) {
        // Each entry is opened again by name, so an entry that vanished after the snapshot was
        // taken shows up as an OpenServiceA failure.
        SC_HANDLE service = OpenServiceA(manager, entry.serviceName.c_str(), SERVICE_QUERY_STATUS);
        if (service == nullptr) {
            detail += " " + Quote(entry.serviceName) + ": " + Error("OpenServiceA") + ";";
            continue;
        }
        SERVICE_STATUS_PROCESS status;
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
            detail += " " + Quote(entry.serviceName) + ": " + Error("QueryServiceStatusEx") + ";";
        else if (status.dwProcessId != entry.processId)
            detail += " " + Quote(entry.serviceName) + ": pid " + std::to_string(entry.processId) +
                      ", QueryServiceStatusEx " + std::to_string(status.dwProcessId) + ";";
        CloseServiceHandle(service);
        // length goes in as the buffer size. The display name must match the snapshot's text
        // exactly.
        char display[1024] = {};
        DWORD length = sizeof display;
        if (!GetServiceDisplayNameA(manager, entry.serviceName.c_str(), display, &length))
            detail += " " + Quote(entry.serviceName) + ": " + Error("GetServiceDisplayNameA") + ";";
        else if (entry.displayName != display)
            detail += " " + Quote(entry.serviceName) + ": display name " + Quote(entry.displayName) +
                      ", GetServiceDisplayNameA " + Quote(display) + ";";
    }
    // An empty snapshot replaces any other detail, since no entries were compared.
    if (snapshot.entries.empty()) detail = "the snapshot is empty";
    return detail;
}

// The checks while our service runs with process `pid` and a listener on `port`.
void CheckRunningService(SC_HANDLE manager, DWORD pid, unsigned port) {
    system::WindowsSystemQueries queries;
    std::optional<ServiceSnapshot> snapshot = queries.TakeServiceSnapshot();
    // Without a snapshot, the three checks that need it fail; the report check below still runs.
    if (!snapshot) {
        Fail("services.own_service_listed", "TakeServiceSnapshot gave none");
        Fail("services.snapshot_agrees", "TakeServiceSnapshot gave none");
        Fail("services.report_join", "TakeServiceSnapshot gave none");
    } else {
        const ServiceEntry* own = FindService(*snapshot, kServiceName);
        std::string detail;
        if (own == nullptr)
            detail = "not in the snapshot of " + std::to_string(snapshot->entries.size()) + " services";
        else if (own->displayName != kServiceDisplay || own->processId != pid)
            detail = "listed as " + Quote(own->displayName) + " pid " + std::to_string(own->processId) +
                     ", QueryServiceStatusEx pid " + std::to_string(pid);
        Expect("services.own_service_listed", detail);
        Expect("services.snapshot_agrees", CompareSnapshotEntries(manager, *snapshot));

        // Wine reports pid 0 for every socket, so a real report cannot name the
        // service by its pid there: the join of the report code is checked over
        // the real snapshot and a row that carries the service's pid.
        ListeningEndpoint endpoint;
        endpoint.localAddress[0] = 127;
        endpoint.localAddress[3] = 1;
        endpoint.localPort = static_cast<uint16_t>(port);
        endpoint.owningPid = pid;
        TextSink sink;
        WriteEndpointBlock(sink, endpoint, "127.0.0.1", nullptr, &*snapshot, LocalCalendarTime());
        const std::string lines = std::string("  - Service display name        : ") + kServiceDisplay +
                                  "\n  - Service name                : " + kServiceName + "\n";
        TextSink other;
        // The same row with pid 0x3FFFFFFC must give a block that does not name the service, so a
        // join that ignored the pid would fail.
        endpoint.owningPid = 0x3FFFFFFC;
        WriteEndpointBlock(other, endpoint, "127.0.0.1", nullptr, &*snapshot, LocalCalendarTime());
        detail.clear();
        if (sink.text.find(lines) == std::string::npos)
            detail = "the block of pid " + std::to_string(pid) + " lacks the service lines:\n" + sink.text;
        else if (other.text.find(kServiceName) != std::string::npos)
            detail = "a block of another pid names the service:\n" + other.text;
        Expect("services.report_join", detail);
    }

    // The real exe's report lists the service's listener. Wine's size probe of
    // the listener table may count every TCP connection of the host, so a
    // connection that any process opens between the probe and the fetch ends
    // the report, rightly, with the fetch error 122. Such a run says nothing
    // about the listener: it is run again, at most twice, and any other
    // outcome is judged at once.
    ChildOutput report;
    // At most three runs. A run is repeated only when it ended with exit code 1, the ports
    // information error, and output ending in " (122)" and CR LF.
    for (int attempt = 0; attempt < 3; ++attempt) {
        report = RunCollecting(Quote(OwnFolder() + "lystrel.exe"), "", nullptr);
        const std::string grewLine = " (122)\r\n";
        const bool tableGrew = report.started && report.exitCode == 1 &&
                               report.output.find("Error: Unable to get ports information ") != std::string::npos &&
                               report.output.size() >= grewLine.size() &&
                               report.output.compare(report.output.size() - grewLine.size(), grewLine.size(),
                                                     grewLine) == 0;
        if (!tableGrew) break;
    }
    // For example, port 50000 gives the line "50000 TCP", an empty line, then the address line,
    // all ending in CR LF. The block must lie after the IPv4 TCP heading and before the IPv4 UDP
    // heading.
    const std::string block = std::to_string(port) + " TCP\r\n\r\n  - Listening at IP address     : 127.0.0.1\r\n";
    const size_t section = report.output.find("- IPv4 TCP ports -\r\n");
    const size_t found = report.output.find(block);
    const size_t next = report.output.find("- IPv4 UDP ports -\r\n");
    std::string detail;
    // A missing UDP heading leaves next at npos, so then any block after the TCP heading counts.
    if (!report.started)
        detail = "lystrel.exe did not start: " + report.error;
    else if (report.exitCode != 0 || section == std::string::npos || found == std::string::npos ||
             found < section || found > next)
        detail = "exit code " + std::to_string(report.exitCode) + ", no block for port " + std::to_string(port) +
                 " under IPv4 TCP in:\n" + report.output;
    Expect("services.report_lists_listener", detail);
}

void CheckServices() {
    // Full access is needed to create, start, stop and delete. Without it, all six checks are
    // skipped.
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        for (const char* name : kServiceChecks) Skip(name, "cannot manage services here: " + Error("OpenSCManagerA"));
        return;
    }
    // Removes any leftover from an earlier run first. Its result is ignored, since a real problem
    // shows up when the service is created.
    DeleteServiceNamed(manager, kServiceName);

    char temp[MAX_PATH + 1] = {};
    GetTempPathA(sizeof temp, temp);
    const std::string portFile = std::string(temp) + "lystrel-check-service.port";
    // The service gets its name, the port file and the event name on its command line. The pid in
    // the event name keeps concurrent runs apart, and the port file is deleted first so that an
    // old port is never read.
    const std::string eventName = "LystrelCheckServiceReady" + std::to_string(GetCurrentProcessId());
    DeleteFileA(portFile.c_str());
    const std::string command = Quote(OwnFolder() + "lystrel_check_service.exe") + " " + kServiceName + " " +
                                Quote(portFile) + " " + eventName;
    // A manual-reset event, created unset, so the wait below ends only once the event is set.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
    SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceDisplay, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    std::string failure;
    SERVICE_STATUS_PROCESS status;
    std::memset(&status, 0, sizeof status);
    HANDLE process = nullptr;
    // The first failing step sets failure, and the later steps are not tried.
    if (service == nullptr)
        failure = Error("CreateServiceA");
    else if (!StartServiceA(service, 0, nullptr))
        failure = Error("StartServiceA");
    else if (WaitForSingleObject(ready, 60000) != WAIT_OBJECT_0)
        failure = "the service did not report itself running within 60 s";
    else {
        DWORD needed = 0;
        if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
            failure = Error("QueryServiceStatusEx");
        else if (status.dwCurrentState != SERVICE_RUNNING || status.dwProcessId == 0)
            failure = "state " + std::to_string(status.dwCurrentState) + " pid " + std::to_string(status.dwProcessId);
        else
            process = OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
    }
    unsigned port = 0;
    if (failure.empty()) {
        FILE* file = std::fopen(portFile.c_str(), "r");
        // The port must parse as a positive number; a missing file, unreadable text or 0 all fail.
        if (file == nullptr || std::fscanf(file, "%u", &port) != 1 || port == 0) failure = "no port in " + portFile;
        if (file != nullptr) std::fclose(file);
    }

    if (!failure.empty()) {
        // A failed setup fails the first four checks with one reason; the last two are decided
        // below.
        for (int index = 0; index < 4; ++index) Fail(kServiceChecks[index], failure);
    } else {
        CheckRunningService(manager, status.dwProcessId, port);
    }

    // Stopped: gone from the snapshot.
    if (service != nullptr && failure.empty()) {
        SERVICE_STATUS stopped;
        std::string detail;
        if (!ControlService(service, SERVICE_CONTROL_STOP, &stopped))
            detail = Error("ControlService");
        else if (process == nullptr || WaitForSingleObject(process, 60000) != WAIT_OBJECT_0)
            detail = "the service process did not end within 60 s";
        else {
            std::optional<ServiceSnapshot> snapshot = system::WindowsSystemQueries().TakeServiceSnapshot();
            if (!snapshot)
                detail = "TakeServiceSnapshot gave none";
            else if (FindService(*snapshot, kServiceName) != nullptr)
                detail = "still listed after it stopped";
        }
        Expect("services.stopped_service_gone", detail);
    } else {
        Fail("services.stopped_service_gone", "the service never ran: " + failure);
    }
    if (process != nullptr) CloseHandle(process);

    // Deleted at the end, whatever the checks said.
    if (service != nullptr) {
        // The service is deleted even when checks failed, so a later run does not meet it.
        std::string detail = DeleteService(service) ? std::string() : Error("DeleteService");
        CloseServiceHandle(service);
        // Gone, or still open somewhere (the manager may hold it while it
        // notes the process's end) and then marked for deletion.
        SC_HANDLE again = OpenServiceA(manager, kServiceName, DELETE);
        // If the name still opens, the service must be marked for deletion, so a second
        // DeleteService must fail with ERROR_SERVICE_MARKED_FOR_DELETE. If it does not open, the
        // only accepted error is that the service does not exist.
        if (again != nullptr) {
            if (DeleteService(again) || GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
                detail += " still registered after DeleteService and not marked for deletion (error " +
                          std::to_string(GetLastError()) + ")";
            CloseServiceHandle(again);
        } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
            detail += " " + Error("OpenServiceA") + " after DeleteService";
        }
        Expect("services.deleted", detail);
    } else {
        Fail("services.deleted", "never created: " + failure);
    }
    if (ready != nullptr) CloseHandle(ready);
    // The port file is removed at the end too.
    DeleteFileA(portFile.c_str());
    CloseServiceHandle(manager);
}

// ---- the fatal paths of the exe -------------------------------------------------

// Our environment block with the given NAME=VALUE entries set.
std::string EnvironmentWith(const std::vector<std::string>& entries) {
    // Copies our block minus any entry whose name a given entry sets, then appends the given
    // entries and the block's closing NUL. Names are compared without regard to case, over the
    // name and its =, so LYSTREL_FAULT=x is replaced by LYSTREL_FAULT=tcp 2 probe 87, while
    // LYSTREL_FAULTS=y is kept.
    std::string block;
    char* strings = GetEnvironmentStringsA();
    // The block is a run of NUL-terminated strings ended by an empty one; a null block yields only
    // the new entries.
    for (const char* entry = strings; entry != nullptr && *entry != '\0'; entry += std::strlen(entry) + 1) {
        bool replaced = false;
        for (const std::string& own : entries) {
            const size_t equals = own.find('=');
            replaced = replaced || _strnicmp(entry, own.c_str(), equals + 1) == 0;
        }
        if (!replaced) block.append(entry).push_back('\0');
    }
    if (strings != nullptr) FreeEnvironmentStringsA(strings);
    for (const std::string& own : entries) block.append(own).push_back('\0');
    block.push_back('\0');
    return block;
}

// Runs the copy of lystrel.exe in fault\ over the stand-in IP Helper, whose
// tables are empty except the one that fails, and compares the whole output.
// Under Wine this process must start with WINEDLLOVERRIDES=iphlpapi=n,b (Wine
// reads it from the Unix environment it starts in, not from the environment
// block of CreateProcess), so that the child takes the DLL beside it.
void CheckFatalPaths() {
    const std::string banner =
        "Lystrel 2.0 - who listens on which port of this machine\r\n"
        "            - https://lystrel.dev/\r\n"
        "\r\n";
    const std::string v4tcp = "- IPv4 TCP ports -\r\n\r\n";
    const std::string v4udp = "- IPv4 UDP ports -\r\n\r\n";
    const std::string v6tcp = "- IPv6 TCP ports -\r\n\r\n";
    const std::string v6udp = "- IPv6 UDP ports -\r\n\r\n";
    struct FatalCase {
        const char* name;
        const char* fault;
        std::string output;
        DWORD exitCode;
    };
    // The expected outputs show the exe printing each section heading before reading that table
    // and stopping at the first table that fails, with exit code 1. Probe failures print no code;
    // fetch failures print the code in parentheses. A probe answered with 0 instead of a
    // buffer-size answer is still expected to fail. The fault text none never parses as four
    // fields, so every table is empty.
    const FatalCase cases[] = {
        {"fatal.none_empty_tables", "none", banner + v4tcp + v4udp + v6tcp + v6udp, 0},
        {"fatal.size_probe_ipv4_tcp", "tcp 2 probe 87",
         banner + v4tcp + "Error: Unable to determine buffer size IP v4 TCP\r\n", 1},
        {"fatal.size_probe_ipv6_udp", "udp 23 probe 0",
         banner + v4tcp + v4udp + v6tcp + v6udp + "Error: Unable to determine buffer size IP v6 UDP\r\n", 1},
        {"fatal.fetch_ipv4_udp", "udp 2 fetch 122",
         banner + v4tcp + v4udp + "Error: Unable to get ports information IP v4 UDP (122)\r\n", 1},
        {"fatal.fetch_ipv6_tcp", "tcp 23 fetch 5",
         banner + v4tcp + v4udp + v6tcp + "Error: Unable to get ports information IP v6 TCP (5)\r\n", 1},
    };
    // This copy sits beside the iphlpapi.dll that fails on demand, so it loads that DLL's tables.
    const std::string exe = OwnFolder() + "fault\\lystrel.exe";
    for (const FatalCase& test : cases) {
        // Only LYSTREL_FAULT differs from our environment. The whole output, CR LF ends included,
        // and the exit code must match.
        ChildOutput run = RunCollecting(
            Quote(exe), EnvironmentWith({std::string("LYSTREL_FAULT=") + test.fault}),
            nullptr);
        std::string detail;
        if (!run.started)
            detail = run.error;
        else if (run.output != test.output || run.exitCode != test.exitCode)
            detail = "exit code " + std::to_string(run.exitCode) + " (expected " + std::to_string(test.exitCode) +
                     "), output:\n" + run.output + "\nexpected:\n" + test.output;
        Expect(test.name, detail);
    }
}

}  // namespace
}  // namespace lystrel::test

int main(int argc, char** argv) {
    using namespace lystrel::test;
    // Modes are chosen by exact argument count and first argument; anything else runs the default
    // checks.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The child modes print only their result lines and return, with no summary.
    if (arguments.size() == 3 && arguments[0] == "--time-zone") return TimeChild(arguments[1], arguments[2]);
    if (arguments.size() == 2 && arguments[0] == "--privilege-child") return PrivilegeChild(arguments[1]);
    if (arguments.size() == 1 && arguments[0] == "--fatal-paths") {
        // This mode prints no skipped line, only the pass and fail totals.
        CheckFatalPaths();
        Line(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
        return failed == 0 ? 0 : 1;
    }

    // These run in this order in one process and share the counters. The local time checks run
    // only in the --time-zone mode.
    CheckImagePaths();
    CheckDebugPrivilege();
    CheckEndpoints();
    CheckServices();

    Line(std::to_string(skipped) + " skipped");
    Line(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
    // Skips do not affect the exit status; only failures do.
    return failed == 0 ? 0 : 1;
}
