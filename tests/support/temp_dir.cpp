/*
 * Owns a uniquely named temporary folder and deletes the tree on destruction, ignoring errors. An
 * empty path marks an object whose folder has moved elsewhere.
 */
#include "temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace ov::test {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix)
{
    // mkdtemp overwrites the six X in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    std::error_code ignored;
    // Folders handed to another user may have lost our write bit; restore it so removal succeeds.
    for (auto it = fs::recursive_directory_iterator(path_, ignored); !ignored && it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        // Symlinks are skipped because setting permissions through one would change its target,
        // perhaps outside this tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept
{
    if (this != &other) {
        // Takes over the old folder and deletes it when this block ends.
        TempDir doomed(std::move(*this));
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

fs::path TempDir::make_dir(std::string_view name, fs::perms mode) const
{
    fs::path dir = path_ / name;
    fs::create_directories(dir);
    // Creation is subject to the umask, so the exact mode is set afterwards.
    fs::permissions(dir, mode, fs::perm_options::replace);
    return dir;
}

} // namespace ov::test
