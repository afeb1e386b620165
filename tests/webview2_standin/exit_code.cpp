// Reports a Windows process's own exit code, for the page tests on the Linux side: what a
// Windows parent of the launcher would see. Wine's `wine` process is not a faithful witness of
// it: once a Windows process has ended, Wine closes its server connection before the host's
// exit handlers run, and the wineserver ends a process that is still there a second later with
// SIGKILL, so on a loaded machine a launcher that returned 0 can show as killed.
//
//   standin_exit_code.exe PID    prints "watching" once it holds the process, then "exit code N"
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: standin_exit_code.exe PID\n", stderr);
        return 2;
    }
    const DWORD id = static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (process == nullptr) {
        std::fprintf(stderr, "cannot open process %lu: error %lu\n", id, GetLastError());
        return 1;
    }
    std::fputs("watching\n", stdout);
    std::fflush(stdout);
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code)) {
        std::fprintf(stderr, "cannot wait for process %lu: error %lu\n", id, GetLastError());
        CloseHandle(process);
        return 1;
    }
    CloseHandle(process);
    std::printf("exit code %lu\n", code);
    std::fflush(stdout);
    return 0;
}
