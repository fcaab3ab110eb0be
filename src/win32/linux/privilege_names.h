// The privilege names Windows defines, in the order of their LUIDs: each
// one's LUID is its index plus kFirstPrivilegeLuid (SeCreateTokenPrivilege is
// 2, SeDebugPrivilege 20). LookupPrivilegeValueA answers from this table.
#pragma once

namespace lystrel::win32 {

inline constexpr const char* kPrivilegeNames[] = {
    "SeCreateTokenPrivilege",          "SeAssignPrimaryTokenPrivilege",
    "SeLockMemoryPrivilege",           "SeIncreaseQuotaPrivilege",
    "SeMachineAccountPrivilege",       "SeTcbPrivilege",
    "SeSecurityPrivilege",             "SeTakeOwnershipPrivilege",
    "SeLoadDriverPrivilege",           "SeSystemProfilePrivilege",
    "SeSystemtimePrivilege",           "SeProfileSingleProcessPrivilege",
    "SeIncreaseBasePriorityPrivilege", "SeCreatePagefilePrivilege",
    "SeCreatePermanentPrivilege",      "SeBackupPrivilege",
    "SeRestorePrivilege",              "SeShutdownPrivilege",
    "SeDebugPrivilege",                "SeAuditPrivilege",
    "SeSystemEnvironmentPrivilege",    "SeChangeNotifyPrivilege",
    "SeRemoteShutdownPrivilege",       "SeUndockPrivilege",
    "SeSyncAgentPrivilege",            "SeEnableDelegationPrivilege",
    "SeManageVolumePrivilege",         "SeImpersonatePrivilege",
    "SeCreateGlobalPrivilege",         "SeTrustedCredManAccessPrivilege",
    "SeRelabelPrivilege",              "SeIncreaseWorkingSetPrivilege",
    "SeTimeZonePrivilege",             "SeCreateSymbolicLinkPrivilege",
    "SeDelegateSessionUserImpersonatePrivilege"};

inline constexpr unsigned kFirstPrivilegeLuid = 2;

}  // namespace lystrel::win32
