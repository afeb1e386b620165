// winsys-bridge: the Windows adapter and the companion's bridge file offered over standard
// input and output, one JSON object per line, so that a Linux host can run the real adapter
// under Wine. The protocol is described in docs/winsys-bridge.md.
#include <windows.h>

#include "platform/windows/winsys/bridge/bridge_server.hpp"
#include "platform/windows/winsys/dpapi_bridge_file.hpp"
#include "platform/windows/winsys/handles.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"

int main() {
    using namespace lumivox::winsys;

    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE || output == nullptr ||
        output == INVALID_HANDLE_VALUE) {
        return 2;
    }
    // Programs started from here get NUL as their standard input and output instead of the
    // protocol's pipes: a stray line of theirs would corrupt the replies, and an app that
    // kept the pipe open would keep the host from seeing the bridge end.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                                 nullptr));
    if (nul) {
        SetStdHandle(STD_INPUT_HANDLE, nul.get());
        SetStdHandle(STD_OUTPUT_HANDLE, nul.get());
    }

    auto system = New();
    DpapiBridgeFile bridgeFile;
    ProcessImages processes;
    BridgeServer server(input, output, BridgeServices{*system, bridgeFile, processes});
    server.serve();
    return 0;
}
