// "launcherOpen" as the page calls it, through the launcher's real binding table and Manager,
// down to the System seam. The oracle reads the link rule on its own: a link is opened only
// when it is the download page exactly, or an https (for a loopback http server, also http)
// address whose authority is the server's, as written but for letter case, with no user
// information; and then it reaches the system once, unchanged. A plain link on the server (a
// path of unreserved characters only) is always opened. What the system answers comes back to
// the page as it is.
//
// Input: one byte choosing the server (its top bit: the rest is the JSON argument array itself,
// instead of the one link).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "manager/corvantis_account.hpp"
#include "manager/manager.hpp"
#include "page/bindings.hpp"

namespace {

using namespace lumivox;

constexpr std::string_view kServers[] = {
    "https://catalog.lumivox.example",
    "http://127.0.0.1:8080",
    "https://catalog.lumivox.example:8443",
    "https://Catalog.Lumivox.Example",
};
constexpr std::string_view kDownloadPage = "https://download.lumivox.example/download";
constexpr std::string_view kRefused = "このリンクは開けません";
// Links holding this are refused by the stand-in shell.
constexpr std::string_view kShellRefuses = "shell-says-no";
constexpr std::string_view kShellError = "the shell refused the link";

// The System seam: records the links the shell is given, and refuses some.
class LinkSystem final : public System {
  public:
    std::vector<std::string> opened;

    Status OpenURL(std::string_view link) override {
        opened.emplace_back(link);
        if (link.find(kShellRefuses) != std::string_view::npos) {
            return failure(std::string(kShellError));
        }
        return {};
    }
    Status Close(const Context&, std::string_view, std::string_view) override { return {}; }
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view) override {
        return failure("no files here");
    }
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view) override {
        return failure("no files here");
    }
    std::pair<lumivox::Installed, bool> Installed(std::string_view) override { return {}; }
    Result<std::int64_t> Run(const Context&, std::string_view,
                             const std::vector<std::string>&) override {
        return failure("nothing runs here");
    }
    bool Running(std::string_view) override { return false; }
    Status Spawn(std::string_view, const std::vector<std::string>&) override {
        return failure("nothing runs here");
    }
    Status Start(std::string_view, std::string_view) override {
        return failure("nothing runs here");
    }
};

struct Launcher {
    std::string server;
    std::shared_ptr<LinkSystem> system = std::make_shared<LinkSystem>();
    std::shared_ptr<Manager> manager;
    std::vector<Binding> table;
    const Binding* open = nullptr;

    explicit Launcher(std::string_view chosen) : server(chosen) {
        ClientEnvironment environment;
        environment.settings.defaultServer = std::string(kServers[0]);
        environment.settings.downloadPage = std::string(kDownloadPage);
        auto client = std::make_shared<const Client>(NewClient(server, environment));
        manager = std::make_shared<Manager>("0.1.22", client, system, "");
        auto account = std::make_shared<CorvantisAccount>(
            nullptr, [] { return std::shared_ptr<HttpTransport>(); });
        table = bindingTable(BindingTargets{.manager = manager, .account = account});
        open = findBinding(table, "launcherOpen");
        FUZZ_CHECK(open != nullptr);
    }
};

Launcher& launcher(std::size_t choice) {
    static std::vector<std::unique_ptr<Launcher>> launchers = [] {
        std::vector<std::unique_ptr<Launcher>> made;
        for (std::string_view server : kServers) {
            made.push_back(std::make_unique<Launcher>(server));
        }
        return made;
    }();
    return *launchers[choice % launchers.size()];
}

bool startsWithIgnoringCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() &&
           fuzz::lowerAscii(text.substr(0, head.size())) == fuzz::lowerAscii(head);
}

// The link's scheme as the rule admits it, and what follows "://".
std::optional<std::string_view> afterAdmittedScheme(std::string_view link,
                                                    std::string_view server) {
    if (startsWithIgnoringCase(link, "https://")) {
        return link.substr(8);
    }
    if (server.starts_with("http://127.0.0.1:") && startsWithIgnoringCase(link, "http://")) {
        return link.substr(7);
    }
    return std::nullopt;
}

std::string_view authorityOf(std::string_view rest) {
    return rest.substr(0, rest.find_first_of("/?#"));
}

bool plainPath(std::string_view path) {
    if (!path.empty() && path[0] != '/') {
        return false;
    }
    for (char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (!plain) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    Launcher& chosen = launcher(data[0] & 0x03);
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    json::Value arguments;
    if ((data[0] & 0x80) != 0) {
        arguments = json::Value::parse(rest, nullptr, false);
        if (!arguments.is_array()) {
            return 0;
        }
    } else {
        arguments = json::Value::array({std::string(rest)});
    }

    chosen.system->opened.clear();
    const Settlement settled = chosen.open->call(arguments);
    const auto& opened = chosen.system->opened;
    FUZZ_CHECK(opened.size() <= 1);

    const std::string_view serverAuthority =
        authorityOf(std::string_view(chosen.server).substr(chosen.server.find("://") + 3));
    if (arguments.size() != 1 || !arguments[0].is_string()) {
        // Null stands for an argument left out, an empty link: refused like any other.
        FUZZ_CHECK(opened.empty());
        FUZZ_CHECK(!settled.ok);
        return 0;
    }
    const std::string link = arguments[0].get<std::string>();
    const auto afterScheme = afterAdmittedScheme(link, chosen.server);
    const std::string_view authority = afterScheme ? authorityOf(*afterScheme) : std::string_view();
    const bool onServer = afterScheme &&
                          fuzz::lowerAscii(authority) == fuzz::lowerAscii(serverAuthority) &&
                          authority.find('@') == std::string_view::npos;
    const bool admitted = link == kDownloadPage || onServer;
    const bool plain =
        link == kDownloadPage || (onServer && plainPath(afterScheme->substr(authority.size())));

    if (opened.empty()) {
        FUZZ_CHECK(!plain);
        FUZZ_CHECK(!settled.ok && settled.error == kRefused);
        return 0;
    }
    FUZZ_CHECK(admitted);
    FUZZ_CHECK(opened[0] == link);
    if (link.find(kShellRefuses) != std::string::npos) {
        FUZZ_CHECK(!settled.ok && settled.error == kShellError);
    } else {
        FUZZ_CHECK(settled.ok && settled.value == "null");
    }
    return 0;
}
