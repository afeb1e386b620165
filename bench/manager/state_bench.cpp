// Measures Manager::State with four catalog apps while the system reports 500 processes,
// the cost the page pays every 700 ms. Prints the median and the bound it must stay under.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"
#include "core/ascii_text.hpp"
#include "manager/manager.hpp"
#include "served_catalog.hpp"
#include "support/loopback_server.hpp"

namespace {

using namespace lumivox;

// A process list of 500 image paths, walked the way the Windows adapter walks its snapshot:
// lower-cased prefix comparison, stopping at the first match.
class ProcessListSystem final : public System {
  public:
    ProcessListSystem() {
        for (int i = 0; i < 500; ++i) {
            // The paths are stored in lower case, as Running lowers only the directory it is asked
            // about.
            processes_.push_back("c:\\program files\\vendor " + std::to_string(i) +
                                 "\\bin\\tool.exe");
        }
        processes_.push_back("c:\\apps\\app3\\app3.exe");  // one app runs, found last
    }
    Status Close(const Context&, std::string_view, std::string_view) override { return {}; }
    // The state never touches files.
    Result<std::unique_ptr<NewFile>> CreateNew(std::string_view) override {
        return failure("no files here");
    }
    Result<std::unique_ptr<HeldFile>> Hold(std::string_view) override {
        return failure("no files here");
    }
    std::pair<lumivox::Installed, bool> Installed(std::string_view appId) override {
        // The character after the opening brace tells the apps apart: "{3111..." gives App3. The
        // id must therefore have the form main writes into the catalog.
        std::string id(appId);
        std::string n(1, id[1]);
        return {{.Version = "1.0.0", .Location = "C:\\Apps\\App" + n, .Uninstall = ""}, true};
    }
    Status OpenURL(std::string_view) override { return {}; }
    Result<std::int64_t> Run(const Context&, std::string_view,
                             const std::vector<std::string>&) override {
        return 0;
    }
    bool Running(std::string_view directory) override {
        std::string prefix = lowerAscii(directory);
        // The closing backslash makes the match end at a folder name, so that c:\apps\app1 does
        // not match c:\apps\app10\tool.exe.
        prefix += "\\";
        // The locations of App0 to App2 match nothing and App3 matches the last entry, so a lookup
        // of any of the four compares all 501 paths.
        for (const std::string& image : processes_) {
            if (image.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }
    Status Spawn(std::string_view, const std::vector<std::string>&) override { return {}; }
    Status Start(std::string_view, std::string_view) override { return {}; }

  private:
    std::vector<std::string> processes_;
};

}  // namespace

int main() {
    test_support::LoopbackServer server;
    std::string apps;
    for (int i = 0; i < 4; ++i) {
        std::string n = std::to_string(i);
        // The index becomes the first digit of app_id, where Installed reads it back; i = 2 gives
        // "{21111111-2222-...". A comma goes before each app but the first.
        apps += std::string(i ? "," : "") + R"({"id": "app)" + n + R"(", "name": "App )" + n +
                R"(", "app_id": "{)" + n + R"(1111111-2222-3333-4444-555555555555}", )" +
                R"("executable": "app)" + n + R"(.exe", "latest": "2.0.0"})";
    }
    auto client = bench::servedCatalogClient(server, R"({"apps": [)" + apps + "]}");
    auto manager =
        std::make_shared<Manager>("0.1.22", client, std::make_shared<ProcessListSystem>(), "/tmp");
    // The catalog is loaded once here, outside the timed loop.
    if (!manager->Refresh(Context::background())) {
        std::fprintf(stderr, "state_bench: the catalog did not load\n");
        return 1;
    }
    std::vector<double> microseconds;
    for (int i = 0; i < 2000; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto state = manager->State();
        auto elapsed = std::chrono::steady_clock::now() - start;
        // The check comes after the elapsed time is taken, so it adds nothing to the sample. A
        // snapshot without the four apps would not be the case the bound is for.
        if (!state.Apps || state.Apps->size() != 4) {
            std::fprintf(stderr, "state_bench: unexpected snapshot\n");
            return 1;
        }
        microseconds.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    }
    std::sort(microseconds.begin(), microseconds.end());
    // Of the 2000 sorted samples, index 1000 is taken as the median and index 1900 as the 95th
    // percentile.
    double median = microseconds[microseconds.size() / 2];
    double p95 = microseconds[microseconds.size() * 95 / 100];
    std::printf("State, 4 apps, 500 processes: median %.1f us, p95 %.1f us (bound 1000 us): %s\n",
                median, p95, median < 1000.0 ? "met" : "MISSED");
    // The median alone decides the exit status; p95 is only printed.
    return median < 1000.0 ? 0 : 1;
}
