// The entry point of test programs that open windows. Wine builds a desktop's windows through
// the process that first uses it, and the shared default desktop may have been brought up by a
// Wine session without a display, where no window can be made. So the cases run in a second
// copy of the program on a desktop of their own, made under this program's display; the
// fixture apps it starts inherit that desktop, where the adapter's window enumeration finds
// them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

constexpr const wchar_t* kDesktopVariable = L"LUMIVOX_TEST_DESKTOP";

int runOnOwnDesktop() {
    std::wstring name = L"lumivox-test-" + std::to_wstring(GetCurrentProcessId());
    HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop == nullptr) {
        return 70;
    }
    SetEnvironmentVariableW(kDesktopVariable, name.c_str());

    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.lpDesktop = name.data();
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        CloseDesktop(desktop);
        return 71;
    }
    CloseHandle(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 72;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    CloseDesktop(desktop);
    return static_cast<int>(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (GetEnvironmentVariableW(kDesktopVariable, nullptr, 0) == 0) {
        return runOnOwnDesktop();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
