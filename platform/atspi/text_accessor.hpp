#pragma once

// The focused text field of one process, found through the accessibility bus
// within a bounded search, and read again on request in UTF-16 code units
// (AT-SPI itself counts characters). Password fields are never handed out.

#include "platform/atspi/client.hpp"
#include "platform/desktop_context.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace ov::platform::atspi {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::size_t kLargestFieldCharacters = 50'000;
inline constexpr auto kTextCacheLifetime = std::chrono::milliseconds(150);

// What one search may spend; the visits are shared by the application scan and
// the tree walk.
struct SearchOptions {
    std::uint32_t visits = 2000;
    std::chrono::nanoseconds time = std::chrono::milliseconds(250);
    std::uint32_t deepest_level = 32;
    MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

class AtspiTextAccessor final : public TextAccessor {
public:
    AtspiTextAccessor(std::string bus_name, std::string path, std::optional<std::string> window_path,
                      std::shared_ptr<AtspiClient> client, MonotonicClock clock);

    bool text_accessor_is_focused() override;
    std::optional<std::size_t> text_accessor_len() override;
    std::optional<std::string> text_accessor_slice(std::size_t start, std::size_t len) override;
    std::optional<Utf16Range> text_accessor_selection() override;

    // The field's text, reused when it was fetched less than 150 ms ago.
    std::optional<std::u16string> read_focused_text_utf16();

    const std::string& path() const { return path_; }
    const std::optional<std::string>& window_path() const { return window_path_; }

private:
    struct CachedText {
        std::chrono::steady_clock::time_point fetched;
        std::u16string units;
    };

    const std::string bus_name_;
    const std::string path_;
    const std::optional<std::string> window_path_;
    const std::shared_ptr<AtspiClient> client_;
    const MonotonicClock clock_;
    std::optional<CachedText> text_cache_; // one thread at a time, so no lock
};

// The search over `client`: the application whose bus name belongs to `pid`,
// its focused element with the Text interface, and that element's window.
std::unique_ptr<AtspiTextAccessor> find_text_accessor(const std::shared_ptr<AtspiClient>& client, std::uint32_t pid,
                                                      const SearchOptions& options = {});

// The same over the process's accessibility connection; none for pid 0 without
// touching any bus. Once `stop` is requested, the search and every read of the
// field it gives end at once, empty-handed.
std::unique_ptr<TextAccessor> atspi_accessor_for_pid(std::uint32_t pid, std::stop_token stop = {});

} // namespace ov::platform::atspi
