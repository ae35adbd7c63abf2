#pragma once

#include <filesystem>
#include <string_view>

namespace ov::test {

// A fresh folder under the system temporary folder, removed with everything
// in it when the owner goes away.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "orvane-test");
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;

    const std::filesystem::path& path() const { return path_; }

    // Creates (if needed) and returns a sub-folder with the given mode.
    std::filesystem::path make_dir(std::string_view name,
                                   std::filesystem::perms mode = std::filesystem::perms::owner_all) const;

private:
    std::filesystem::path path_;
};

} // namespace ov::test
