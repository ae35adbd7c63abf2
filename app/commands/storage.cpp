#include "app/commands/storage.hpp"
#include "app/command_table/command_table.hpp"

#include "core/base/fd.hpp"
#include "core/command/arguments.hpp"

#include <fmt/format.h>
#include <leveldb/db.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace ov::app::commands {

namespace fs = std::filesystem;

namespace {

// Chromium's local-storage records of the "file://" origin start with this, then a zero byte.
constexpr std::string_view kOriginPrefix{"_file://\0", 9};
constexpr char kLatin1 = 1;
constexpr char kUtf16 = 0;

std::string errno_text(int error)
{
    return std::system_category().message(error);
}

std::unexpected<std::string> failure(std::string text)
{
    return std::unexpected(std::move(text));
}

// The copy: a folder of our own, removed with everything in it when it goes.
class ScratchFolder {
public:
    static std::expected<ScratchFolder, std::string> make()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/tmp")) + "/orvane-legacy-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            return failure(errno_text(errno));
        return ScratchFolder(pattern);
    }
    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ~ScratchFolder()
    {
        if (path_.empty())
            return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit ScratchFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

// What the whole copy may still take.
class CopyBudget {
public:
    explicit CopyBudget(std::size_t limit) : limit_(limit), left_(limit) {}
    std::expected<void, std::string> take(std::size_t bytes)
    {
        if (bytes > left_)
            return failure(fmt::format("the store holds more than {} bytes", limit_));
        left_ -= bytes;
        return {};
    }

private:
    std::size_t limit_;
    std::size_t left_;
};

// Copies one regular file; a file replaced by a link or a folder in the meantime is skipped.
std::expected<void, std::string> copy_regular_file(const fs::path& from, const fs::path& to, CopyBudget& budget)
{
    ov::Fd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!source) {
        if (errno == ELOOP)
            return {};
        return failure(errno_text(errno));
    }
    struct stat info {};
    if (::fstat(source.get(), &info) != 0)
        return failure(errno_text(errno));
    if (!S_ISREG(info.st_mode))
        return {};
    ov::Fd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target)
        return failure(errno_text(errno));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure(errno_text(errno));
        if (got == 0)
            return {};
        if (auto taken = budget.take(static_cast<std::size_t>(got)); !taken)
            return taken;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(target.get(), buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return failure(errno_text(errno));
            done += put;
        }
    }
}

std::expected<void, std::string> copy_store(const fs::path& store, const fs::path& copy, std::size_t max_bytes)
{
    CopyBudget budget(max_bytes);
    std::error_code error;
    fs::directory_iterator entries(store, error);
    if (error)
        return failure(error.message());
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error)
            return failure(error.message());
        const auto type = entries->symlink_status(error).type();
        if (error)
            return failure(error.message());
        const auto name = entries->path().filename();
        // The lock belongs to whoever has the store open; the copy gets its own.
        if (type != fs::file_type::regular || name == "LOCK")
            continue;
        if (auto copied = copy_regular_file(entries->path(), copy / name, budget); !copied)
            return copied;
    }
    if (error)
        return failure(error.message());
    return {};
}

void append_utf8(std::string& out, const icu::UnicodeString& text)
{
    text.toUTF8String(out);
}

} // namespace

std::string legacy_record_key(std::string_view name)
{
    std::string key(kOriginPrefix);
    const auto units = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    bool narrow = true;
    for (int32_t i = 0; i < units.length(); ++i)
        narrow = narrow && units.charAt(i) < 0x100;
    key += narrow ? kLatin1 : kUtf16;
    for (int32_t i = 0; i < units.length(); ++i) {
        const char16_t unit = units.charAt(i);
        key += static_cast<char>(unit & 0xFF);
        if (!narrow)
            key += static_cast<char>(unit >> 8);
    }
    return key;
}

std::optional<std::string> decode_legacy_value(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    const std::string_view rest = bytes.substr(1);
    std::string out;
    if (bytes.front() == kLatin1) {
        icu::UnicodeString text;
        for (const char byte : rest)
            text.append(static_cast<char16_t>(static_cast<unsigned char>(byte)));
        append_utf8(out, text);
        return out;
    }
    if (bytes.front() != kUtf16 || rest.size() % 2 != 0)
        return std::nullopt;
    std::u16string units;
    for (std::size_t i = 0; i < rest.size(); i += 2)
        units +=
            static_cast<char16_t>(static_cast<unsigned char>(rest[i]) | (static_cast<unsigned char>(rest[i + 1]) << 8));
    // ICU refuses an unpaired surrogate instead of replacing it.
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, units.data(), static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return out;
}

std::expected<std::optional<LegacyValues>, std::string>
read_legacy_local_storage(const fs::path& product_folder, const std::vector<std::string>& names, std::size_t max_bytes)
{
    const fs::path store = product_folder / "Local Storage" / "leveldb";
    std::error_code error;
    if (!fs::is_directory(store, error))
        return std::nullopt;

    auto scratch = ScratchFolder::make();
    if (!scratch)
        return std::unexpected(scratch.error());
    if (auto copied = copy_store(store, scratch->path(), max_bytes); !copied)
        return std::unexpected(copied.error());

    leveldb::Options options;
    options.create_if_missing = false;
    // LevelDB asserts on some damaged records instead of failing, which would
    // end the program: checked checksums turn damage into a corruption error
    // before a record is parsed, in lookups and in the compaction an open may start.
    options.paranoid_checks = true;
    leveldb::DB* opened = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, scratch->path().string(), &opened);
    // Declared after the folder, so the reader is closed before the copy goes.
    const std::unique_ptr<leveldb::DB> reader(opened);
    if (!status.ok())
        return std::unexpected(status.ToString());

    leveldb::ReadOptions lookup;
    lookup.verify_checksums = true;
    LegacyValues found;
    for (const auto& name : names) {
        std::string bytes;
        const leveldb::Status looked = reader->Get(lookup, legacy_record_key(name), &bytes);
        if (looked.IsNotFound())
            continue;
        if (!looked.ok())
            return std::unexpected(looked.ToString());
        if (auto value = decode_legacy_value(bytes))
            found.insert_or_assign(name, std::move(*value));
    }
    return found;
}

CommandResult legacy_local_storage(const fs::path& product_folder, const Json& args)
{
    auto keys = ov::command::Arguments("legacy_local_storage", args).texts("keys");
    if (!keys)
        return std::unexpected(keys.error());
    auto read = read_legacy_local_storage(product_folder, *keys);
    if (!read)
        return std::unexpected(read.error());
    if (!*read)
        return Json(nullptr);
    Json reply = Json::object();
    for (auto& [name, value] : **read)
        reply[name] = std::move(value);
    return reply;
}

void register_commands(command_table::CommandTable& table, const LegacyStorageContext& context)
{
    table.add_blocking("legacy_local_storage", [folder = context.product_folder](const Json& args) {
        return legacy_local_storage(folder, args);
    });
}

} // namespace ov::app::commands
