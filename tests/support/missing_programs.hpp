#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

namespace lumivox::test_support {

// Success when nothing is missing; otherwise a failure that lists the missing programs and
// says how to build them.
inline testing::AssertionResult nothingMissing(const std::vector<std::filesystem::path>& missing,
                                               std::string_view howToBuild) {
    if (missing.empty()) {
        return testing::AssertionSuccess();
    }
    auto failure = testing::AssertionFailure() << "missing Windows programs:\n";
    for (const auto& path : missing) {
        failure << "  " << path.string() << "\n";
    }
    return failure << howToBuild;
}

}  // namespace lumivox::test_support
