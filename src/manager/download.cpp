#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/version_rules.hpp"
#include "core/crypto.hpp"
#include "core/http_client.hpp"
#include "core/utf8_path.hpp"
#include "manager/installer_mismatch.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSizeLimit = 5'368'709'120;  // 5 GiB
constexpr std::size_t kBufferBytes = 262'144;
constexpr auto kProgressInterval = std::chrono::milliseconds(150);
constexpr auto kCorvantisTimeout = std::chrono::minutes(30);

constexpr std::string_view kUnreachable = "更新ファイルの配信先に接続できません";
constexpr std::string_view kBrokenOff = "%w。ダウンロードが途中で止まりました";
constexpr std::string_view kNotAdmitted = "配布元を確認できないため中止しました";
constexpr std::string_view kTooLarge = "インストーラーが大きすぎます";
constexpr std::string_view kCorvantisSize =
    "Corvantisのインストーラーのサイズが署名付き更新情報と一致しません";
constexpr std::string_view kNoFolder = "ダウンロード先を作成できません";
constexpr std::string_view kNoTarget = "ダウンロード先に書き込めません";
constexpr std::string_view kDiskFull = "ディスクに書き込めません。空き容量を確認してください";
constexpr std::string_view kNotSaved = "ダウンロードしたファイルを保存できません";
constexpr std::string_view kMismatch = kInstallerMismatch;

std::unexpected<Error> refuse(std::string_view message) {
    return failure(std::string(message));
}

// Creates the folder and any missing parents, each readable by its owner alone where the file
// system has permissions. Folders that already exist keep theirs.
bool createPrivateFolder(const fs::path& folder) {
    std::error_code error;
    if (fs::is_directory(folder, error)) {
        return true;
    }
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty() && !fs::exists(at, error); at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) {
            break;
        }
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (!fs::create_directory(*at, error) && !fs::is_directory(*at, error)) {
            return false;
        }
        fs::permissions(*at, fs::perms::owner_all, fs::perm_options::replace, error);
    }
    return fs::is_directory(folder, error);
}

// The ".part" file while the transfer runs: removed on every way out unless it was closed
// successfully and handed on.
class PartFile {
  public:
    PartFile(System& system, fs::path path) : path_(std::move(path)) {
        // A stale file from an earlier run goes first (a link as itself, never what it points
        // to): the new one is created, never opened, so nothing planted at the name is
        // followed into some other file. A folder there is left alone, and refuses the file.
        std::error_code ignored;
        if (!fs::is_directory(fs::symlink_status(path_, ignored))) {
            fs::remove(path_, ignored);
        }
        auto created = system.CreateNew(utf8Text(path_));
        if (created) {
            file_ = std::move(*created);
        }
        // Whatever holds the name when it cannot be created is not ours to remove.
        keep_ = file_ == nullptr;
    }
    ~PartFile() {
        if (!keep_) {
            discard();
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    const fs::path& path() const { return path_; }

    bool write(std::span<const char> bytes) { return file_ != nullptr && file_->write(bytes); }

    bool close() {
        if (file_ == nullptr) {
            return false;
        }
        bool closed = file_->close();
        file_.reset();
        return closed;
    }

    void discard() {
        file_.reset();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }

    // From here on the file is the caller's: it is no longer removed on the way out.
    void keep() { keep_ = true; }

  private:
    fs::path path_;
    std::unique_ptr<NewFile> file_;
    bool keep_ = false;
};

// Publishes the received count into the job at most once per interval.
class ProgressPublisher {
  public:
    ProgressPublisher(Manager& manager, const Clock& clock)
        : manager_(manager), clock_(clock), last_(clock.steadyNow()) {}

    void received(std::int64_t count) {
        auto now = clock_.steadyNow();
        if (now - last_ <= kProgressInterval) {
            return;
        }
        manager_.setJob([count](Job& job) { job.Received = count; });
        last_ = now;
    }

  private:
    Manager& manager_;
    const Clock& clock_;
    std::chrono::steady_clock::time_point last_;
};

Error contextEndOr(const Context& context, Error otherwise) {
    if (auto ended = context.err()) {
        return *ended;
    }
    return otherwise;
}

}  // namespace

Error errUnreachable() {
    return Error(std::string(kUnreachable), ErrorIdentity::unreachable);
}

Result<std::string> Manager::downloadFile(const Context& context, std::string_view url,
                                          std::string_view digest, std::string_view fileName,
                                          const CorvantisRelease* release) {
    bool admitted =
        release != nullptr ? Client->corvantisInstallerURL(url, *release) : Client->updateURL(url);
    if (!admitted || !isDigest(digest)) {
        return refuse(kNotAdmitted);
    }
    if (auto buildable = HttpClient::checkRequestUrl(url); !buildable) {
        return std::unexpected(buildable.error());
    }

    // Ordinary installers may take as long as they take; the companion's has a fixed limit.
    HttpClient http = release != nullptr ? Client->corvantisHTTP(kCorvantisTimeout)
                                         : Client->HTTP.withTimeout(std::nullopt);
    // A dropped body carries on where it stopped when the server allows it; the transport
    // joins the pieces, so the digest below is taken over exactly the bytes of the file.
    HttpRequest request;
    request.url = std::string(url);
    request.resumable = true;
    auto sent = http.send(context, std::move(request));
    if (!sent) {
        return std::unexpected(contextEndOr(context, errUnreachable()));
    }
    std::unique_ptr<HttpResponse> response = std::move(*sent);

    int status = response->status();
    if (status >= 500 || status == 404 || status == 410) {
        return std::unexpected(errUnreachable());
    }
    if (status != 200) {
        return failure("ダウンロードできませんでした（" + std::to_string(status) + "）");
    }

    const std::int64_t limit = release != nullptr ? release->Size : kSizeLimit;
    const std::int64_t announced = response->contentLength();
    if (announced > limit) {
        return refuse(kTooLarge);
    }
    if (release != nullptr && announced != -1 && announced != release->Size) {
        return refuse(kCorvantisSize);
    }
    setJob([announced](Job& job) { job.Total = announced; });

    const fs::path folder = utf8Path(Downloads);
    if (!createPrivateFolder(folder)) {
        return refuse(kNoFolder);
    }
    const fs::path target = folder / utf8Path(fileName);
    PartFile part(*System, folder / utf8Path(std::string(fileName) + ".part"));
    if (!part.isOpen()) {
        return refuse(kNoTarget);
    }

    Sha256 hash;
    std::int64_t count = 0;
    ProgressPublisher progress(*this, *clock_);
    std::vector<char> buffer(kBufferBytes);
    for (;;) {
        auto got = response->read(buffer);
        if (!got) {
            part.discard();
            return std::unexpected(
                contextEndOr(context, Error::wrap(errUnreachable(), kBrokenOff)));
        }
        if (*got == 0) {
            break;
        }
        std::span<const char> bytes(buffer.data(), *got);
        if (!part.write(bytes)) {
            part.discard();
            return refuse(kDiskFull);
        }
        hash.update(std::string_view(bytes.data(), bytes.size()));
        count += static_cast<std::int64_t>(bytes.size());
        if (count > limit) {
            part.discard();
            return refuse(kTooLarge);
        }
        progress.received(count);
    }
    response.reset();

    if (!part.close()) {
        part.discard();
        return refuse(kNotSaved);
    }
    setJob([count](Job& job) {
        job.Received = count;
        job.Phase = JobPhase::verifying;
        job.Message = "ファイルを確認しています";
    });

    if (hash.finishHex() != digest || (release != nullptr && count != release->Size)) {
        part.discard();
        return refuse(kMismatch);
    }

    // A failed move leaves the verified file under its temporary name.
    part.keep();
    std::error_code error;
    fs::remove(target, error);
    fs::rename(part.path(), target, error);
    if (error) {
        return refuse(kNotSaved);
    }
    return utf8Text(target);
}

void Manager::removeLeftoverParts() {
    std::error_code error;
    // Stepped without exceptions: a folder that cannot be read leaves its files alone.
    for (fs::directory_iterator item(utf8Path(Downloads), error), end; !error && item != end;
         item.increment(error)) {
        const fs::path& path = item->path();
        // A link goes as itself; a folder is not the launcher's.
        std::error_code ignored;
        if (path.extension() == u8".part" && !fs::is_directory(fs::symlink_status(path, ignored))) {
            fs::remove(path, ignored);
        }
    }
}

Result<std::unique_ptr<HeldFile>> Manager::holdDownload(std::string_view path,
                                                        std::string_view digest) {
    auto held = System->Hold(path);
    if (!held) {
        return refuse(kNotSaved);
    }
    Sha256 hash;
    std::vector<char> buffer(kBufferBytes);
    for (;;) {
        auto got = (*held)->read(buffer);
        if (!got) {
            return refuse(kNotSaved);
        }
        if (*got == 0) {
            break;
        }
        hash.update(std::string_view(buffer.data(), *got));
    }
    if (hash.finishHex() != digest) {
        return refuse(kMismatch);
    }
    return std::move(*held);
}

Result<std::string> Manager::download(const Context& context, std::string_view url,
                                      std::string_view digest, std::string_view fileName) {
    auto first = downloadFile(context, url, digest, fileName, nullptr);
    if (first || !first.error().is(ErrorIdentity::unreachable) || context.done()) {
        return first;
    }
    if (Client->fallbackFeed.empty() ||
        (!Client->SameServer(url) && !Client->primaryUpdateURL(url))) {
        return first;
    }

    // Installer addresses are taken as the feed gives them: it names the mirror itself.
    auto fallback = Client->signedCatalog(context, Client->fallbackFeed, false);
    if (!fallback) {
        return std::unexpected(fallback.error());
    }
    std::string found;
    for (const App& app : fallback->Apps) {
        if (app.InstallerSHA256 == digest) {
            found = app.InstallerURL;
        }
    }
    if (fallback->Launcher && fallback->Launcher->InstallerSHA256 == digest) {
        found = fallback->Launcher->InstallerURL;
    }
    if (found.empty()) {
        return first;
    }

    setJob([](Job& job) {
        job.Received = 0;
        job.Total = 0;
    });
    return downloadFile(context, found, digest, fileName, nullptr);
}

}  // namespace lumivox
