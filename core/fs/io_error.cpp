#include "core/fs/io_error.hpp"

#include <cctype>
#include <cerrno>

namespace ov::core {

namespace {

class FsCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "ov.fs"; }
    std::string message(int value) const override
    {
        switch (static_cast<FsErrc>(value)) {
        case FsErrc::write_zero: return "failed to write whole buffer";
        }
        return "unknown file error";
    }
};

} // namespace

const std::error_category& fs_category()
{
    static const FsCategory category;
    return category;
}

std::error_code make_error_code(FsErrc e) { return {static_cast<int>(e), fs_category()}; }

std::string io_error_kind_text(std::error_code ec)
{
    if (ec.category() == fs_category()) {
        if (ec == FsErrc::write_zero)
            return "write zero";
        return ec.message();
    }
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        switch (ec.value()) {
        case ENOENT: return "entity not found";
        case EACCES:
        case EPERM: return "permission denied";
        case EEXIST: return "entity already exists";
        case ENOSPC: return "no storage space";
        case EDQUOT: return "filesystem quota exceeded";
        case EROFS: return "read-only filesystem or storage medium";
        case EISDIR: return "is a directory";
        case ENOTDIR: return "not a directory";
        case EINTR: return "operation interrupted";
        case EILSEQ: return "invalid data";
        case EINVAL: return "invalid input parameter";
        case ELOOP: return "filesystem loop or indirection limit";
        case ENAMETOOLONG: return "invalid filename";
        case EBUSY: return "resource busy";
        case EXDEV: return "cross-device link or rename";
        case EIO: return "input/output error";
        default: break;
        }
    }
    std::string text = ec.message();
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace ov::core
