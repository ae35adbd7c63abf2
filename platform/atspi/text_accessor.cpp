#include "platform/atspi/text_accessor.hpp"

#include "core/text/utf16.hpp"

#include <algorithm>

namespace ov::platform::atspi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWindowSteps = 32;

struct SearchBudget {
    std::uint32_t visits_left;
    Clock::time_point deadline;
    const MonotonicClock& clock;

    bool spent() const { return visits_left == 0 || clock() >= deadline; }
};

bool is_window_role(std::uint32_t role)
{
    return role == kRoleAlert || role == kRoleDialog || role == kRoleFrame || role == kRoleWindow;
}

std::optional<std::string> find_focused_text_element(AtspiClient& client, const std::string& bus_name,
                                                     const std::string& path, std::uint32_t depth,
                                                     std::uint32_t deepest, SearchBudget& budget)
{
    if (depth > deepest || budget.spent())
        return std::nullopt;
    const auto children = client.atspi_get_children(bus_name, path);
    if (!children)
        return std::nullopt;
    for (const std::string& child : *children) {
        if (budget.spent())
            return std::nullopt;
        --budget.visits_left;
        // The interface list is asked only of the focused element.
        if (client.atspi_get_state(bus_name, child, kStateFocused) && client.atspi_get_interfaces(bus_name, child))
            return child;
        if (auto found = find_focused_text_element(client, bus_name, child, depth + 1, deepest, budget))
            return found;
    }
    return std::nullopt;
}

std::optional<AccessibleRef> application_of(AtspiClient& client, std::uint32_t pid, SearchBudget& budget)
{
    const auto applications = client.atspi_get_root();
    if (!applications)
        return std::nullopt;
    for (const AccessibleRef& application : *applications) {
        if (budget.spent())
            return std::nullopt;
        const auto owner = client.atspi_get_bus_name_pid(application.bus_name);
        --budget.visits_left;
        if (owner && *owner == pid)
            return application; // only the first entry of the process is searched
    }
    return std::nullopt;
}

// The nearest enclosing window; these steps take no visits.
std::optional<std::string> window_of(AtspiClient& client, const std::string& bus_name, std::string path,
                                     const SearchBudget& budget)
{
    for (std::uint32_t steps = 0; steps < budget.visits_left && steps < kWindowSteps; ++steps) {
        if (budget.clock() >= budget.deadline)
            return std::nullopt;
        auto parent = client.atspi_get_parent(bus_name, path);
        if (!parent)
            return std::nullopt;
        const auto role = client.atspi_get_role(bus_name, *parent);
        if (role && is_window_role(*role))
            return parent;
        path = std::move(*parent);
    }
    return std::nullopt;
}

} // namespace

AtspiTextAccessor::AtspiTextAccessor(std::string bus_name, std::string path, std::optional<std::string> window_path,
                                     std::shared_ptr<AtspiClient> client, MonotonicClock clock)
    : bus_name_(std::move(bus_name)),
      path_(std::move(path)),
      window_path_(std::move(window_path)),
      client_(std::move(client)),
      clock_(std::move(clock))
{
}

bool AtspiTextAccessor::text_accessor_is_focused()
{
    if (!client_->atspi_get_state(bus_name_, path_, kStateFocused))
        return false;
    if (!window_path_)
        return true;
    return client_->atspi_get_state(bus_name_, *window_path_, kStateActive);
}

std::optional<std::u16string> AtspiTextAccessor::read_focused_text_utf16()
{
    if (text_cache_) {
        // A fetch time after now counts as age zero.
        const auto age = std::max(clock_() - text_cache_->fetched, Clock::duration::zero());
        if (age < kTextCacheLifetime)
            return text_cache_->units;
    }
    const auto count = client_->atspi_get_character_count(bus_name_, path_);
    if (!count || *count < 0 || static_cast<std::size_t>(*count) > kLargestFieldCharacters)
        return std::nullopt;
    std::u16string units;
    if (*count > 0) {
        const auto text = client_->atspi_get_text(bus_name_, path_, 0, *count);
        if (!text)
            return std::nullopt;
        units = ov::text::utf8_to_utf16(*text);
    }
    text_cache_ = CachedText{clock_(), units};
    return units;
}

std::optional<std::size_t> AtspiTextAccessor::text_accessor_len()
{
    const auto units = read_focused_text_utf16();
    if (!units)
        return std::nullopt;
    return units->size();
}

std::optional<std::string> AtspiTextAccessor::text_accessor_slice(std::size_t start, std::size_t len)
{
    if (len == 0)
        return std::string();
    const auto units = read_focused_text_utf16();
    if (!units || start > units->size() || len > units->size() - start)
        return std::nullopt;
    return ov::text::utf16_to_utf8(std::u16string_view(*units).substr(start, len));
}

std::optional<Utf16Range> AtspiTextAccessor::text_accessor_selection()
{
    const auto units = read_focused_text_utf16();
    if (!units)
        return std::nullopt;
    const auto selections = client_->atspi_get_n_selections(bus_name_, path_);
    if (!selections)
        return std::nullopt;
    std::int32_t start = 0;
    std::int32_t end = 0;
    if (*selections > 0) {
        const auto first = client_->atspi_get_selection(bus_name_, path_, 0);
        if (!first || first->first < 0 || first->second < 0)
            return std::nullopt;
        std::tie(start, end) = *first;
    } else {
        const auto caret = client_->atspi_get_caret_offset(bus_name_, path_);
        if (!caret || *caret < 0)
            return std::nullopt;
        start = end = *caret;
    }
    const auto from = ov::text::utf16_position_of_character(*units, static_cast<std::size_t>(start));
    const auto to = ov::text::utf16_position_of_character(*units, static_cast<std::size_t>(end));
    if (!from || !to || *to < *from)
        return std::nullopt;
    return Utf16Range{*from, *to - *from};
}

std::unique_ptr<AtspiTextAccessor> find_text_accessor(const std::shared_ptr<AtspiClient>& client, std::uint32_t pid,
                                                      const SearchOptions& options)
{
    SearchBudget budget{options.visits, options.clock() + std::chrono::duration_cast<Clock::duration>(options.time),
                        options.clock};
    const auto application = application_of(*client, pid, budget);
    if (!application)
        return nullptr;
    const auto element =
        find_focused_text_element(*client, application->bus_name, application->path, 0, options.deepest_level, budget);
    if (!element)
        return nullptr;
    // Checked whatever the time: a password field is never handed out.
    const auto role = client->atspi_get_role(application->bus_name, *element);
    if (!role || *role == kRoleInvalid || *role == kRolePasswordText)
        return nullptr;
    auto window = window_of(*client, application->bus_name, *element, budget);
    return std::make_unique<AtspiTextAccessor>(application->bus_name, *element, std::move(window), client,
                                               options.clock);
}

std::unique_ptr<TextAccessor> atspi_accessor_for_pid(std::uint32_t pid, std::stop_token stop)
{
    if (pid == 0)
        return nullptr;
    AtspiConnection connection = connect_atspi_bus();
    if (!connection)
        return nullptr;
    return find_text_accessor(
        std::make_shared<AtspiBusClient>(std::move(connection), kAtspiCallTimeout, std::move(stop)), pid);
}

} // namespace ov::platform::atspi
