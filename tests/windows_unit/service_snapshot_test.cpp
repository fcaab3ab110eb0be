// TakeServiceSnapshot over the scripted Service Control Manager: the size
// call and fetch, the ways to give no snapshot, and the conversion of the
// filled buffer.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "system_fixture.h"

namespace lystrel::test {
namespace {

// Scripts the usual two-call enumeration. The size call fails with ERROR_MORE_DATA, reports the
// bytes needed and no services; the fetch succeeds and lists the services.
class ServiceSnapshotTest : public SystemTest {
protected:
    // The size call asks for `bytesNeeded` and leaves `resumeHandle` behind;
    // the fetch lists `services`.
    void ScriptServices(const std::vector<fake::FakeService>& services, DWORD bytesNeeded, DWORD resumeHandle = 0) {
        fake::EnumServicesAnswer& sizeCall = win32.enumServices.At(0);
        sizeCall.result = FALSE;
        sizeCall.lastError = ERROR_MORE_DATA;
        sizeCall.writesBytesNeeded = true;
        sizeCall.bytesNeeded = bytesNeeded;
        sizeCall.writesServicesReturned = true;
        sizeCall.servicesReturned = 0;
        sizeCall.writesResumeHandle = true;
        sizeCall.resumeHandle = resumeHandle;
        fake::EnumServicesAnswer& fetch = win32.enumServices.At(1);
        fetch.result = TRUE;
        fetch.lastError = 0;
        fetch.writesBytesNeeded = true;
        fetch.bytesNeeded = 0;
        fetch.writesServicesReturned = true;
        fetch.servicesReturned = static_cast<DWORD>(services.size());
        fetch.services = services;
    }
    // Asks for exactly the bytes the records and texts of `services` fill.
    void ScriptServices(const std::vector<fake::FakeService>& services) {
        ScriptServices(services, fake::ServiceBufferSize(services));
    }
};

// The all-empty entry checks that empty names and pid 0 are kept, not dropped. Two entries share
// pid 1184, so entries are not merged by process.
const std::vector<fake::FakeService> kServices = {
    {"Dnscache", "DNS Client", 1184},
    {"LanmanServer", "Server", 4},
    {"Winmgmt", "Windows Management Instrumentation", 1184},
    {"", "", 0},
};

// Every entry, including the empty one, comes back in buffer order with its names and pid.
TEST_F(ServiceSnapshotTest, ConvertsEveryEntryInOrder) {
    ScriptServices(kServices);

    const std::optional<ServiceSnapshot> snapshot = queries.TakeServiceSnapshot();

    ASSERT_TRUE(snapshot.has_value());
    ASSERT_EQ(snapshot->entries.size(), kServices.size());
    for (size_t index = 0; index < kServices.size(); ++index) {
        SCOPED_TRACE(kServices[index].serviceName);
        EXPECT_EQ(snapshot->entries[index].serviceName, kServices[index].serviceName);
        EXPECT_EQ(snapshot->entries[index].displayName, kServices[index].displayName);
        EXPECT_EQ(snapshot->entries[index].processId, kServices[index].processId);
    }
}

// Both calls must go to the manager handle with the same level, type, state and output pointers,
// and a null group name. The size call passes a 1-byte buffer, which is non-null but holds
// nothing, and a resume handle of 0.
TEST_F(ServiceSnapshotTest, CallsSizeThenFetchWithTheirArguments) {
    // Windows may ask for more than the entries fill; the fetch gets exactly that.
    const DWORD bytesNeeded = fake::ServiceBufferSize(kServices) + 64;
    ScriptServices(kServices, bytesNeeded, 7);

    ASSERT_TRUE(queries.TakeServiceSnapshot().has_value());

    ASSERT_EQ(win32.openManagerCalls.size(), 1u);
    EXPECT_TRUE(win32.openManagerCalls[0].machineNull);
    EXPECT_TRUE(win32.openManagerCalls[0].databaseNull);
    EXPECT_EQ(win32.openManagerCalls[0].access, 4u);

    ASSERT_EQ(win32.enumServicesCalls.size(), 2u) << "a size call and a fetch, no third call";
    for (size_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index == 0 ? "size call" : "fetch");
        const fake::EnumServicesCall& call = win32.enumServicesCalls[index];
        EXPECT_EQ(call.manager, win32.openManager.fallback.handle);
        EXPECT_EQ(call.level, 0);
        EXPECT_EQ(call.serviceType, 0x30u);
        EXPECT_EQ(call.serviceState, 1u);
        EXPECT_NE(call.buffer, nullptr);
        EXPECT_FALSE(call.bytesNeededNull);
        EXPECT_FALSE(call.servicesReturnedNull);
        EXPECT_FALSE(call.resumeHandleNull);
        EXPECT_EQ(call.groupName, nullptr) << "a null group name, not an empty text";
    }
    EXPECT_EQ(win32.enumServicesCalls[0].bufferSize, 1u);
    EXPECT_EQ(win32.enumServicesCalls[0].resumeHandleOnEntry, 0u);
    // The fetch buffer is exactly the size the size call asked for, including the 64 bytes the
    // entries do not fill.
    EXPECT_EQ(win32.enumServicesCalls[1].bufferSize, bytesNeeded);
    // The fetch sends back the 7 that the size call wrote, so the size call's resume handle is
    // passed on, not reset to 0.
    EXPECT_EQ(win32.enumServicesCalls[1].resumeHandleOnEntry, 7u) << "the resume handle is not set back";
}

// Every way of failing gives none rather than a partial snapshot, and enumCalls shows where the
// code stopped. A size call that returns TRUE is rejected even with ERROR_MORE_DATA. A fetch must
// return exactly TRUE: 2 and -1 are nonzero, but both give none.
TEST_F(ServiceSnapshotTest, GivesNoneWhenAnyStepFails) {
    struct NoneCase {
        const char* name;
        std::function<void(fake::Win32Fake&)> script;
        // How many enumeration calls come before giving up: 0 when the manager does not open, 1
        // when the size call is rejected, 2 when the fetch is.
        size_t enumCalls;
    };
    const NoneCase cases[] = {
        {"the manager cannot be opened",
         [](fake::Win32Fake& win32) { win32.Fail(fake::Function::OpenSCManagerA, 0, ERROR_ACCESS_DENIED); }, 0},
        {"the size call succeeds",
         [](fake::Win32Fake& win32) {
             win32.enumServices.At(0).result = TRUE;
             win32.enumServices.At(0).lastError = ERROR_MORE_DATA;
         },
         1},
        {"the size call fails with access denied",
         [](fake::Win32Fake& win32) { win32.enumServices.At(0).lastError = ERROR_ACCESS_DENIED; }, 1},
        {"the size call fails with insufficient buffer",
         [](fake::Win32Fake& win32) { win32.enumServices.At(0).lastError = ERROR_INSUFFICIENT_BUFFER; }, 1},
        {"the size call fails with invalid level",
         [](fake::Win32Fake& win32) { win32.Fail(fake::Function::EnumServicesStatusExA, 0, ERROR_INVALID_LEVEL); },
         1},
        {"the fetch returns FALSE with more data",
         [](fake::Win32Fake& win32) {
             win32.enumServices.At(1).result = FALSE;
             win32.enumServices.At(1).lastError = ERROR_MORE_DATA;
         },
         2},
        {"the fetch returns 2", [](fake::Win32Fake& win32) { win32.enumServices.At(1).result = 2; }, 2},
        {"the fetch returns -1", [](fake::Win32Fake& win32) { win32.enumServices.At(1).result = -1; }, 2},
    };
    for (const NoneCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        fake::Reset();
        ScriptServices(kServices);
        // Runs after ScriptServices, so the case's change overrides the scripted default.
        entry.script(win32);

        EXPECT_FALSE(queries.TakeServiceSnapshot().has_value());
        EXPECT_EQ(win32.enumServicesCalls.size(), entry.enumCalls);
    }
}

// The size call's error is read from the thread's last error right after
// that call, and its value alone decides: only ERROR_MORE_DATA goes on to the
// fetch, whatever the other outputs of the size call look like.
TEST_F(ServiceSnapshotTest, SizeCallErrorIsReadFromTheLastError) {
    struct ErrorCase {
        DWORD lastError;
        bool snapshot;
    };
    // ERROR_MORE_DATA + 1 and ERROR_MORE_DATA with a high bit set must both fail, so the code
    // compares the whole value for equality, with no mask or range.
    const ErrorCase cases[] = {
        {ERROR_MORE_DATA, true},         {0, false},
        {ERROR_INSUFFICIENT_BUFFER, false}, {ERROR_ACCESS_DENIED, false},
        {ERROR_MORE_DATA + 1, false},    {ERROR_MORE_DATA | 0x10000u, false},
    };
    for (const ErrorCase& entry : cases) {
        SCOPED_TRACE(entry.lastError);
        fake::Reset();
        ScriptServices(kServices);
        win32.enumServices.At(0).lastError = entry.lastError;
        // A stale ERROR_MORE_DATA left by an earlier call must not count.
        win32.lastError = ERROR_MORE_DATA;

        EXPECT_EQ(queries.TakeServiceSnapshot().has_value(), entry.snapshot);
        EXPECT_EQ(win32.enumServicesCalls.size(), entry.snapshot ? 2u : 1u);
        // GetLastError comes after the size call and before any fetch.
        const std::vector<fake::Function>& sequence = win32.sequence;
        // The first EnumServicesStatusExA is the size call, and the fake call recorded right after
        // it must be GetLastError.
        const auto sizeCall = std::find(sequence.begin(), sequence.end(), fake::Function::EnumServicesStatusExA);
        ASSERT_NE(sizeCall, sequence.end());
        ASSERT_NE(sizeCall + 1, sequence.end());
        EXPECT_EQ(*(sizeCall + 1), fake::Function::GetLastError);
    }
}

// The fetch claims 1000 entries, but the buffer holds only two. The snapshot has exactly those
// two, so entries are not read past what the buffer holds.
TEST_F(ServiceSnapshotTest, ReadsOnlyTheEntriesThatFitWhateverTheCountClaims) {
    const std::vector<fake::FakeService> two = {{"A", "Alpha", 10}, {"B", "Beta", 11}};
    ScriptServices(two);
    win32.enumServices.At(1).servicesReturned = 1000;

    const std::optional<ServiceSnapshot> snapshot = queries.TakeServiceSnapshot();

    ASSERT_TRUE(snapshot.has_value());
    ASSERT_EQ(snapshot->entries.size(), 2u);
    EXPECT_EQ(snapshot->entries[1].displayName, "Beta");
    EXPECT_EQ(snapshot->entries[1].processId, 11u);
}

// A count of zero gives an empty snapshot, not none: the fetch itself succeeded.
TEST_F(ServiceSnapshotTest, NoServicesReturnedGivesAnEmptySnapshot) {
    ScriptServices(kServices);
    win32.enumServices.At(1).servicesReturned = 0;

    const std::optional<ServiceSnapshot> snapshot = queries.TakeServiceSnapshot();

    ASSERT_TRUE(snapshot.has_value());
    EXPECT_TRUE(snapshot->entries.empty());
}

constexpr DWORD kEntries = 4;
// Four entry records followed by 16 bytes of text: "Inside" with its NUL takes 7 and "Unfinishe"
// takes 9, so the second text runs to the last byte with no NUL.
constexpr DWORD kSize = kEntries * sizeof(ENUM_SERVICE_STATUS_PROCESSA) + 16;

// Names are read only where they lie, NUL-terminated, inside the buffer.
TEST_F(ServiceSnapshotTest, NameOutsideTheBufferReadsAsEmpty) {
    // Static, so the address stays valid inside the fill function and lies outside the fetch
    // buffer.
    static char outside[] = "Outside";
    ScriptServices({}, kSize);
    fake::EnumServicesAnswer& fetch = win32.enumServices.At(1);
    fetch.servicesReturned = kEntries;
    // The fill function writes the raw buffer itself; checking that size equals kSize confirms the
    // fetch passed on what the size call asked for.
    fetch.fill = [](uint8_t* buffer, DWORD size) {
        ASSERT_EQ(size, kSize);
        std::memset(buffer, 0, size);
        char* texts = reinterpret_cast<char*>(buffer + kEntries * sizeof(ENUM_SERVICE_STATUS_PROCESSA));
        std::memcpy(texts, "Inside", 7);
        // The last bytes of the buffer: a text with no NUL before its end.
        std::memcpy(texts + 7, "Unfinishe", 9);
        ENUM_SERVICE_STATUS_PROCESSA entries[kEntries];
        std::memset(entries, 0, sizeof entries);
        // Entry 0's service name points outside the buffer and reads as empty, while its display
        // name is read.
        entries[0] = {outside, texts, {}};
        // The display name starts one past the buffer's end, so it reads as empty.
        entries[1] = {texts, reinterpret_cast<char*>(buffer + size), {}};
        // A null service name, and a display name with no NUL before the buffer ends; both read as
        // empty.
        entries[2] = {nullptr, texts + 7, {}};
        // A service name starting one byte before the buffer reads as empty, while the display
        // name inside is kept.
        entries[3] = {reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(buffer) - 1), texts, {}};
        // Pids 100 to 103 show that each entry's process id is read even when its names read as
        // empty.
        for (DWORD index = 0; index < kEntries; ++index) entries[index].ServiceStatusProcess.dwProcessId = 100 + index;
        std::memcpy(buffer, entries, sizeof entries);
    };

    const std::optional<ServiceSnapshot> snapshot = queries.TakeServiceSnapshot();

    ASSERT_TRUE(snapshot.has_value());
    ASSERT_EQ(snapshot->entries.size(), kEntries);
    const std::pair<std::string, std::string> expected[kEntries] = {
        {"", "Inside"}, {"Inside", ""}, {"", ""}, {"", "Inside"}};
    for (DWORD index = 0; index < kEntries; ++index) {
        SCOPED_TRACE("entry " + std::to_string(index));
        EXPECT_EQ(snapshot->entries[index].serviceName, expected[index].first);
        EXPECT_EQ(snapshot->entries[index].displayName, expected[index].second);
        EXPECT_EQ(snapshot->entries[index].processId, 100 + index);
    }
}

}  // namespace
}  // namespace lystrel::test
