// The Linux hosts' files as the System creates and holds them: a link planted where a download
// writes its temporary file is never followed, and a held file is never read through a link.
// The downloads run through the real Manager against a server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "core/crypto.hpp"
#include "manager/manager.hpp"
#include "platform/linux/curl_transport.hpp"
#include "platform/linux/posix_files.hpp"
#include "support/fake_system.hpp"
#include "support/loopback_server.hpp"
#include "support/scratch_directory.hpp"

namespace lumivox {
namespace {

namespace fs = std::filesystem;

// The saved file ends under this name; while it downloads it has the same name with ".part"
// appended, which is where these tests plant their links.
constexpr std::string_view kFileName = "ovidra-1.4.0-setup.exe";

// Opens through links, as an ordinary reader does. A file that cannot be opened comes back as an
// empty string, so a comparison with expected text fails instead of throwing.
std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeFile(const fs::path& path, std::string_view content) {
    std::ofstream file(path, std::ios::binary);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The host's own file operations; everything else is the fake's. `beforeCreate` runs just
// before a file is created, as a process racing the launcher would.
class HostFilesSystem final : public System {
  public:
    std::shared_ptr<test_support::FakeSystem> inner = std::make_shared<test_support::FakeSystem>();
    // Empty unless a test sets it, so other downloads create their files undisturbed.
    std::function<void(const std::string&)> beforeCreate;

    // The hook gets the very path the manager asks for, and by then the manager has finished its
    // own preparations for that name. A link planted here is therefore met by the creating call
    // itself, which has to refuse it; an earlier look at the folder could not have seen it.
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view path) override {
        if (beforeCreate) {
            beforeCreate(std::string(path));
        }
        return createNewPosixFile(path);
    }
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view path) override {
        return holdPosixFile(path);
    }
    Status Close(const Context& c, std::string_view d, std::string_view e) override {
        return inner->Close(c, d, e);
    }
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override {
        return inner->Installed(appId);
    }
    Status OpenURL(std::string_view link) override { return inner->OpenURL(link); }
    Result<std::int64_t> Run(const Context& c, std::string_view e,
                             const std::vector<std::string>& a) override {
        return inner->Run(c, e, a);
    }
    bool Running(std::string_view d) override { return inner->Running(d); }
    Status Spawn(std::string_view e, const std::vector<std::string>& a) override {
        return inner->Spawn(e, a);
    }
    Status Start(std::string_view e, std::string_view d) override { return inner->Start(e, d); }
};

class HostFiles : public ::testing::Test {
  protected:
    // The handler reads `installer` when a request arrives, so the body served and the checksum
    // computed in download() come from the same string. The downloads folder is made here because
    // a test may plant a link in it before the first download.
    void SetUp() override {
        server.routes().Get("/files/ovidra.exe", [this](const auto&, auto& response) {
            response.set_content(installer, "application/octet-stream");
        });
        server.start();
        ClientEnvironment environment;
        environment.transport = std::make_shared<CurlTransport>();
        auto client = std::make_shared<const Client>(NewClient(server.url("/"), environment));
        manager = std::make_shared<Manager>("0.1.22", client, system, downloads.string());
        fs::create_directories(downloads);
        writeFile(victim, "the user's own file");
    }

    // Runs one whole job: start it, download under its context, end it. The result is kept before
    // the job is failed, so ending the job does not alter what the test sees, and a test that
    // loops can start another job on the same manager.
    Result<std::string> download() {
        auto context = manager->startJob(Job{.AppID = "ovidra",
                                             .Action = JobAction::install,
                                             .Phase = JobPhase::downloading,
                                             .Message = ""});
        if (!context) {
            return std::unexpected(context.error());
        }
        // The checksum is that of the bytes the server sends, so a download refused in these tests
        // is refused for its file and not for its content.
        auto got = manager->download(*context, server.url("/files/ovidra.exe"),
                                     sha256Hex(installer), kFileName);
        manager->fail(Error("the test's end of the job"));
        return got;
    }

    fs::path part() const { return downloads / (std::string(kFileName) + ".part"); }
    fs::path target() const { return downloads / kFileName; }

    // 700,003 bytes with a different ending, so a file that was cut short or lost its last piece
    // does not compare equal. It is declared before the server because members are destroyed in
    // reverse order and the route's handler refers to it.
    const std::string installer = std::string(700'000, 'i') + "end";
    test_support::LoopbackServer server;
    test_support::ScratchDirectory scratch;
    // Initialised from `scratch`, so it has to stay declared after it; the same holds for
    // `victim`.
    const fs::path downloads = scratch.path() / "downloads";
    const fs::path victim = scratch.path() / "victim.txt";
    std::shared_ptr<HostFilesSystem> system = std::make_shared<HostFilesSystem>();
    std::shared_ptr<Manager> manager;
};

// The link is in place before the download starts. Writing through it would replace the victim's
// text, and renaming it into place would leave a link at the final name; the checks below tell
// both apart from a fresh file.
TEST_F(HostFiles, LinkLeftAtTheTemporaryNameIsRemovedNotFollowed) {
    fs::create_symlink(victim, part());

    auto saved = download();

    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(readFile(victim), "the user's own file");
    EXPECT_EQ(readFile(target()), installer);
    EXPECT_FALSE(fs::is_symlink(target()));
    // Looks at the name itself. Plain fs::exists follows links and would also call a dangling link
    // absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(part())));
}

TEST_F(HostFiles, LinkPlantedJustBeforeTheTemporaryFileIsCreatedFailsTheDownload) {
    // The two targets fail differently when a link is followed: the first would have its content
    // overwritten, the second would come into being.
    struct Case {
        const char* label;
        fs::path pointsTo;
    };
    const Case cases[] = {
        {"to an existing file", victim},
        {"to a file that does not exist yet", scratch.path() / "planted.exe"},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so the link planted always points at that case's target.
        system->beforeCreate = [&](const std::string& path) {
            fs::create_symlink(c.pointsTo, path);
        };

        auto saved = download();

        ASSERT_FALSE(saved) << c.label;
        // The user is told that the download destination cannot be written to.
        EXPECT_EQ(saved.error().text(), "ダウンロード先に書き込めません") << c.label;
        EXPECT_EQ(readFile(victim), "the user's own file") << c.label;
        EXPECT_FALSE(fs::exists(scratch.path() / "planted.exe")) << c.label;
        EXPECT_FALSE(fs::exists(target())) << c.label;
        // Not the launcher's to remove: it is left as it was found.
        EXPECT_TRUE(fs::is_symlink(part())) << c.label;
        // Removes the link and not its target. The next case plants its link at the same name, and
        // create_symlink throws when the name is taken.
        fs::remove(part());
    }
}

// Each refused name differs from the accepted one in a single respect. The link leads to the very
// file that was just held, so its refusal comes from being a link and not from what it points at.
TEST(HostFileHold, ReadsAPlainFileAndRefusesALinkAPipeAndAFolder) {
    test_support::ScratchDirectory scratch;
    const fs::path file = scratch.path() / "setup.exe";
    writeFile(file, "verified bytes");
    fs::create_symlink(file, scratch.path() / "link.exe");
    // Nobody writes to this pipe. An ordinary blocking open for reading would wait for a writer,
    // so a hold that opened it that way would hang the test.
    ASSERT_EQ(mkfifo((scratch.path() / "pipe.exe").c_str(), 0600), 0);
    fs::create_directory(scratch.path() / "folder.exe");

    auto held = holdPosixFile((scratch.path() / "setup.exe").string());
    ASSERT_TRUE(held) << held.error().text();
    // Larger than the 14 bytes in the file; the count returned by the read says how much of the
    // buffer is content, and the rest stays zero.
    std::string content(64, '\0');
    auto got = (*held)->read(std::span<char>(content));
    ASSERT_TRUE(got);
    EXPECT_EQ(content.substr(0, *got), "verified bytes");

    for (const char* refused : {"link.exe", "pipe.exe", "folder.exe", "missing.exe"}) {
        EXPECT_FALSE(holdPosixFile((scratch.path() / refused).string())) << refused;
    }
}

// An open that creates but does not insist on a new name would truncate or reuse "existing", and
// would make "nowhere" through the dangling link. Both outcomes are checked after the refusals.
TEST(HostFileCreation, RefusesAnyExistingNameADanglingLinkIncluded) {
    test_support::ScratchDirectory scratch;
    const fs::path existing = scratch.path() / "existing";
    writeFile(existing, "kept");
    fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");

    for (const char* taken : {"existing", "dangling"}) {
        EXPECT_FALSE(createNewPosixFile((scratch.path() / taken).string())) << taken;
    }
    EXPECT_EQ(readFile(existing), "kept");
    EXPECT_FALSE(fs::exists(scratch.path() / "nowhere"));

    const fs::path fresh = scratch.path() / "fresh";
    auto created = createNewPosixFile(fresh.string());
    ASSERT_TRUE(created) << created.error().text();
    // The length 3 leaves out the literal's terminating zero. The file is closed before it is read
    // back, so the comparison sees finished content.
    EXPECT_TRUE((*created)->write(std::span<const char>("abc", 3)));
    EXPECT_TRUE((*created)->close());
    EXPECT_EQ(readFile(fresh), "abc");
}

}  // namespace
}  // namespace lumivox
