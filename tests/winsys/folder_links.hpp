#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Folder links that a test plants, as another program might: a link (or, on Windows, a
// junction) above a file re-points every path through it.
namespace lumivox::winsys_test {

// The final path of the folder or file that `path` opens, every link followed, without the
// "\\?\" prefix; nothing when it cannot be opened.
std::optional<std::wstring> finalPathOf(const std::filesystem::path& path);

// Makes `link` a link to its sibling folder `target` (an ASCII name), or points it there anew,
// and waits until paths through it lead there. False when this system makes no links for the
// test. Wine's CreateSymbolicLinkW makes none (it only reports success), so under Wine the
// link is a Unix symbolic link, which Wine shows as a reparse point, made by the Unix `ln`
// that Wine can start.
bool pointFolderLink(const std::filesystem::path& link, std::wstring_view target);

// Removes the link itself, never what it leads to, and waits until it is gone. A test removes
// its links before its folders: Wine's RemoveDirectoryW and std::filesystem::remove_all go
// through a Unix link into its target.
bool removeFolderLink(const std::filesystem::path& link);

// A link the test planted, removed (the link alone) when the test ends.
class PlantedLink {
  public:
    PlantedLink(std::filesystem::path link, std::wstring_view target)
        : link_(std::move(link)), made_(pointFolderLink(link_, target)) {}
    ~PlantedLink() {
        if (made_) {
            removeFolderLink(link_);
        }
    }
    PlantedLink(const PlantedLink&) = delete;
    PlantedLink& operator=(const PlantedLink&) = delete;

    bool made() const { return made_; }

  private:
    std::filesystem::path link_;
    bool made_;
};

}  // namespace lumivox::winsys_test
