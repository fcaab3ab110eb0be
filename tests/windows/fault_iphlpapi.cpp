// A stand-in IP Helper for the fatal paths of lystrel.exe: a DLL named
// iphlpapi.dll, placed next to a copy of the exe (and, under Wine, chosen with
// WINEDLLOVERRIDES=iphlpapi=n). It answers every table as empty, except the
// one that the environment variable LYSTREL_FAULT names, which fails:
//
//   LYSTREL_FAULT=<tcp|udp> <family 2|23> <probe|fetch> <status>
//
// "probe" fails the size call, "fetch" the call with the full buffer.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace lystrel::test {
namespace {

// The failing call that LYSTREL_FAULT names, if it names this one.
bool Faulted(const char* protocol, ULONG family, bool probe, DWORD* status) {
    char spec[128] = {};
    if (GetEnvironmentVariableA("LYSTREL_FAULT", spec, sizeof spec) == 0) return false;
    char faultProtocol[8] = {};
    char stage[8] = {};
    unsigned long faultFamily = 0;
    unsigned long code = 0;
    if (std::sscanf(spec, "%7s %lu %7s %lu", faultProtocol, &faultFamily, stage, &code) != 4) return false;
    if (std::strcmp(faultProtocol, protocol) != 0 || faultFamily != family) return false;
    if (std::strcmp(stage, probe ? "probe" : "fetch") != 0) return false;
    *status = code;
    return true;
}

// An empty owner-module table: the entry count and its padding, 8 bytes.
DWORD Answer(const char* protocol, void* table, DWORD* size, ULONG family) {
    if (size == nullptr) return ERROR_INVALID_PARAMETER;
    const bool probe = *size < 8;
    DWORD status = 0;
    if (Faulted(protocol, family, probe, &status)) return status;
    if (probe) {
        *size = 8;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memset(table, 0, 4);
    *size = 8;
    return NO_ERROR;
}

}  // namespace
}  // namespace lystrel::test

extern "C" __declspec(dllexport) DWORD WINAPI GetExtendedTcpTable(void* table, DWORD* size, BOOL, ULONG family,
                                                                  int, ULONG) {
    return lystrel::test::Answer("tcp", table, size, family);
}

extern "C" __declspec(dllexport) DWORD WINAPI GetExtendedUdpTable(void* table, DWORD* size, BOOL, ULONG family,
                                                                  int, ULONG) {
    return lystrel::test::Answer("udp", table, size, family);
}
