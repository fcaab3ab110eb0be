// A tiny own-process Win32 service for the service checks. While it runs it
// holds a TCP listener on 127.0.0.1 with a port the system chose, and writes
// that port in decimal to the file named by its second command-line argument;
// once it has reported itself running it sets the named event of the third:
//
//   lystrel_check_service.exe <service name> <port file> <event name>
//
// It stops when the Service Control Manager asks it to.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace lystrel::test {
namespace {

SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = nullptr;
char serviceName[256] = "";
char portFile[MAX_PATH] = "";
char readyEvent[256] = "";

void Report(DWORD state, DWORD exitCode) {
    SERVICE_STATUS status;
    std::memset(&status, 0, sizeof status);
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWin32ExitCode = exitCode;
    SetServiceStatus(statusHandle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) {
        Report(SERVICE_STOP_PENDING, NO_ERROR);
        SetEvent(stopEvent);
    }
    return NO_ERROR;
}

// Opens the listener and writes its port; the socket stays open until the end.
SOCKET OpenListener() {
    WSADATA data;
    if (WSAStartup(0x0202, &data) != 0) return INVALID_SOCKET;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return INVALID_SOCKET;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closesocket(listener);
        return INVALID_SOCKET;
    }
    FILE* file = std::fopen(portFile, "w");
    if (file == nullptr) {
        closesocket(listener);
        return INVALID_SOCKET;
    }
    std::fprintf(file, "%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
    std::fclose(file);
    return listener;
}

void WINAPI ServiceMain(DWORD, char**) {
    statusHandle = RegisterServiceCtrlHandlerExA(serviceName, Control, nullptr);
    if (statusHandle == nullptr) return;
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SOCKET listener = OpenListener();
    if (stopEvent == nullptr || listener == INVALID_SOCKET) {
        Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    Report(SERVICE_RUNNING, NO_ERROR);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent);
    if (ready != nullptr) {
        SetEvent(ready);
        CloseHandle(ready);
    }
    WaitForSingleObject(stopEvent, INFINITE);
    closesocket(listener);
    WSACleanup();
    Report(SERVICE_STOPPED, NO_ERROR);
}

}  // namespace
}  // namespace lystrel::test

int main(int argc, char** argv) {
    using namespace lystrel::test;
    if (argc < 4) return 2;
    std::snprintf(serviceName, sizeof serviceName, "%s", argv[1]);
    std::snprintf(portFile, sizeof portFile, "%s", argv[2]);
    std::snprintf(readyEvent, sizeof readyEvent, "%s", argv[3]);
    SERVICE_TABLE_ENTRYA table[] = {{serviceName, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
