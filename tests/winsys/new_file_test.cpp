// Where the Windows adapter creates a download's new file: only at the name it was given, in a
// folder that is no link and lies behind none that the launcher does not expect. Links are
// planted as another program might plant them; the scratch folder lies under the test's
// temporary folder, whatever its name.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "folder_links.hpp"
#include "platform/windows/winsys/winsys_windows.hpp"
#include "winsys_test_support.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;
using winsys_test::PlantedLink;
using winsys_test::ScratchFolder;
using winsys_test::utf8;

bool isEmptyFolder(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(folder, error) && fs::is_empty(folder, error);
}

TEST(CreateNew, RefusesAFolderThatIsOrLiesBehindALinkTheLauncherDoesNotExpect) {
    ScratchFolder scratch;
    const fs::path root = scratch.path();
    for (const wchar_t* folder :
         {L"home\\x", L"home2\\downloads", L"real-local\\Lumivox\\downloads",
          L"real-local\\Lumivox\\other", L"plain\\ダウンロード"}) {
        fs::create_directories(root / folder);
    }
    // The user's local application-data folder itself lies behind a link, as a profile moved
    // by an administrator does: that one is expected.
    PlantedLink local(root / L"local", L"real-local");
    if (!local.made()) {
        GTEST_SKIP() << "this system makes no folder links for the test";
    }
    winsys_test::ScopedEnvironment localAppData(L"LOCALAPPDATA", (root / L"local").wstring());
    PlantedLink downloadsIsALink(root / L"home\\downloads", L"x");
    PlantedLink homeIsALink(root / L"linked", L"home2");
    PlantedLink linkBelowLocal(root / L"real-local\\Lumivox\\linked", L"other");
    ASSERT_TRUE(downloadsIsALink.made() && homeIsALink.made() && linkBelowLocal.made());

    struct Case {
        const wchar_t* file;
        std::optional<const wchar_t*> landsAt;  // where it really is; nothing when refused
    };
    const std::vector<Case> cases = {
        {L"plain\\ダウンロード\\a-1.0.0-setup.exe.part",
         L"plain\\ダウンロード\\a-1.0.0-setup.exe.part"},
        {L"local\\Lumivox\\downloads\\b.part", L"real-local\\Lumivox\\downloads\\b.part"},
        {L"home\\downloads\\c.part", std::nullopt},
        {L"linked\\downloads\\d.part", std::nullopt},
        {L"local\\Lumivox\\linked\\e.part", std::nullopt},
    };
    auto system = winsys::New();
    for (const Case& c : cases) {
        auto created = system->CreateNew(utf8(root / c.file));
        if (c.landsAt) {
            ASSERT_TRUE(created) << utf8(c.file) << ": " << created.error().text();
            EXPECT_TRUE((*created)->write(std::string_view("data")));
            EXPECT_TRUE((*created)->close());
            EXPECT_EQ(winsys_test::readFile(root / *c.landsAt), "data") << utf8(c.file);
        } else {
            EXPECT_FALSE(created) << utf8(c.file) << " was created";
        }
    }
    // Nothing reached the places the links lead to.
    EXPECT_TRUE(isEmptyFolder(root / L"home\\x"));
    EXPECT_TRUE(isEmptyFolder(root / L"home2\\downloads"));
    EXPECT_TRUE(isEmptyFolder(root / L"real-local\\Lumivox\\other"));
}

TEST(CreateNew, AnythingAtTheNameIsLeftAloneAndRefused) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / L"ダウンロード";
    fs::create_directories(folder / L"folder.part");
    winsys_test::writeFile(folder / L"file.part", "old");
    auto system = winsys::New();
    for (const wchar_t* name : {L"file.part", L"folder.part"}) {
        EXPECT_FALSE(system->CreateNew(utf8(folder / name))) << utf8(name);
    }
    EXPECT_EQ(winsys_test::readFile(folder / L"file.part"), "old");
    EXPECT_TRUE(isEmptyFolder(folder / L"folder.part"));
}

}  // namespace
}  // namespace lumivox
