#pragma once

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/system.hpp"
#include "platform/windows/winsys/bridge/process_images.hpp"

namespace lumivox::winsys {

// What the bridge's operations act on.
struct BridgeServices {
    System& system;
    const CorvantisBridgeFile& bridgeFile;
    // The process list that "runningEach" answers from.
    ProcessImages& processes;
};

// Performs the operation that one request names ("op") with its fields, under `context`,
// which the request's cancellation ends. The operation's value, or its error; a request that
// names no known operation or lacks a field fails without touching anything.
Result<json::Ordered> performOperation(const json::Value& request, BridgeServices& services,
                                       const Context& context);

}  // namespace lumivox::winsys
