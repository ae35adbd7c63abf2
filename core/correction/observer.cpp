#include "core/correction/observer.hpp"

#include "core/correction/word_diff.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf16.hpp"

#include <unicode/utf16.h>

#include <algorithm>
#include <array>

namespace ov::core::correction {
namespace {

using ov::text::utf16_to_utf8_lossy;
using ov::text::utf8_to_utf16;
using std::chrono::milliseconds;

constexpr std::array kRetryDelays{milliseconds(600), milliseconds(1200), milliseconds(1500), milliseconds(2000)};
constexpr std::uint32_t kMostAttempts = 5;
constexpr std::size_t kContextUnits = 32;
constexpr std::uint32_t kUnfocusedPollsToEnd = 2;
constexpr std::uint32_t kUnreadablePollsToEnd = 3;
constexpr std::size_t kLargestDistanceTable = 250'000;

bool is_space_unit(char16_t unit)
{
    return !U16_IS_SURROGATE(unit) && ov::text::is_js_whitespace(unit);
}

struct Stretch {
    std::size_t start = 0;
    std::u16string units;
};

// The inserted text in the whole field, found only when it occurs once there
// with white space left out on both sides.
std::optional<Stretch> find_in_whole_field(TextAccessor& field, std::size_t length, std::u16string_view inserted,
                                           std::u16string_view wanted)
{
    const auto whole = field.text_accessor_slice(0, length);
    if (!whole)
        return std::nullopt;
    const std::u16string units = utf8_to_utf16(*whole);
    std::vector<std::size_t> positions;
    std::u16string compact;
    for (std::size_t i = 0; i < units.size(); ++i)
        if (!is_space_unit(units[i])) {
            positions.push_back(i);
            compact.push_back(units[i]);
        }
    const auto k = utf16_find_unique(compact, wanted);
    if (!k)
        return std::nullopt;
    const std::size_t begin = positions[*k];
    std::size_t end = positions[*k + wanted.size() - 1] + 1;
    // Trailing white space of the insertion belongs to it, as far as the field still has it.
    std::size_t trailing = 0;
    while (trailing < inserted.size() && is_space_unit(inserted[inserted.size() - 1 - trailing]))
        ++trailing;
    while (trailing > 0 && end < units.size() && is_space_unit(units[end])) {
        ++end;
        --trailing;
    }
    return Stretch{begin, units.substr(begin, end - begin)};
}

// The inserted text just before the caret, compared from the caret backwards.
std::optional<Stretch> find_before_caret(TextAccessor& field, std::size_t caret, std::u16string_view inserted,
                                         std::u16string_view wanted)
{
    const std::size_t from = caret > inserted.size() ? caret - inserted.size() : 0;
    const auto text = field.text_accessor_slice(from, caret - from);
    if (!text)
        return std::nullopt;
    const std::u16string units = utf8_to_utf16(*text);
    std::size_t left = wanted.size();
    std::size_t at = units.size();
    std::size_t first = units.size();
    while (left > 0) {
        if (at == 0)
            return std::nullopt;
        --at;
        if (is_space_unit(units[at]))
            continue;
        if (units[at] != wanted[left - 1])
            return std::nullopt;
        --left;
        first = at;
    }
    return Stretch{from + first, units.substr(first)};
}

// The whole field's text read during a poll, or the accessor.
struct RegionSource {
    TextAccessor& field;
    const std::optional<std::u16string>& whole;

    std::optional<std::u16string> region(std::size_t start, std::size_t length) const
    {
        if (whole) {
            const std::size_t from = std::min(start, whole->size());
            const std::size_t to = std::min(start + length, whole->size());
            return whole->substr(from, to - from);
        }
        const auto text = field.text_accessor_slice(start, length);
        if (!text)
            return std::nullopt;
        return utf8_to_utf16(*text);
    }
};

enum class ReadFailure { Unreadable, Gone, Unbounded };

std::optional<std::size_t> reanchor(Observation& o, std::size_t length, std::optional<std::u16string>& whole)
{
    const std::u16string before = utf8_to_utf16(o.before);
    const std::size_t b = before.size();
    if (b == 0 && o.start == 0)
        return 0;
    if (b > 0 && b <= o.start && o.start <= length) {
        if (o.accessor->text_accessor_slice(o.start - b, b) == o.before)
            return o.start;
    }
    const auto text = o.accessor->text_accessor_slice(0, length);
    if (!text)
        return std::nullopt;
    whole = utf8_to_utf16(*text);
    if (const auto p = utf16_find_unique(*whole, before))
        return *p + b;
    if (const auto p = utf16_find_unique(*whole, utf8_to_utf16(o.baseline)))
        return *p;
    return std::nullopt;
}

std::expected<std::u16string, ReadFailure> read_stretch(const Observation& o, std::size_t start, std::size_t length,
                                                        const RegionSource& source)
{
    const std::size_t rest = start < length ? length - start : 0;
    const std::u16string after = utf8_to_utf16(o.after);
    std::size_t window = 2 * utf8_to_utf16(o.baseline).size() + 64;
    if (after.empty()) {
        if (window < rest)
            return std::unexpected(ReadFailure::Unbounded);
        if (start >= length)
            return std::unexpected(ReadFailure::Gone);
        auto region = source.region(start, rest);
        if (!region)
            return std::unexpected(ReadFailure::Unreadable);
        return std::move(*region);
    }
    window += after.size();
    const std::size_t wanted = std::min(window, rest);
    std::u16string chunk;
    if (wanted > 0) {
        auto region = source.region(start, wanted);
        if (!region)
            return std::unexpected(ReadFailure::Unreadable);
        chunk = std::move(*region);
    }
    std::size_t end = 0;
    if (window >= rest && std::u16string_view(chunk).ends_with(after)) {
        end = chunk.size() - after.size();
    } else {
        const std::size_t found = chunk.find(after);
        if (found == std::u16string::npos)
            return std::unexpected(ReadFailure::Unbounded);
        end = found;
    }
    if (end == 0)
        return std::unexpected(ReadFailure::Gone);
    chunk.resize(end);
    return chunk;
}

} // namespace

bool is_large_change(std::u16string_view x, std::u16string_view y)
{
    const std::size_t longest = std::max(x.size(), y.size());
    if (longest == 0)
        return false;
    const double threshold = 0.5 * static_cast<double>(longest);
    std::size_t prefix = 0;
    while (prefix < x.size() && prefix < y.size() && x[prefix] == y[prefix])
        ++prefix;
    x.remove_prefix(prefix);
    y.remove_prefix(prefix);
    std::size_t suffix = 0;
    while (suffix < x.size() && suffix < y.size() && x[x.size() - 1 - suffix] == y[y.size() - 1 - suffix])
        ++suffix;
    x.remove_suffix(suffix);
    y.remove_suffix(suffix);
    if (static_cast<double>(std::max(x.size(), y.size())) <= threshold)
        return false;
    if (y.size() != 0 && x.size() > kLargestDistanceTable / y.size())
        return true;
    std::vector<std::size_t> row(y.size() + 1);
    std::vector<std::size_t> next(y.size() + 1);
    for (std::size_t j = 0; j <= y.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j)
            next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
        std::swap(row, next);
    }
    return static_cast<double>(row[y.size()]) > threshold;
}

void CorrectionObserver::handle(const ObserverMessage& message, ObserverTime now)
{
    if (const auto* inserted = std::get_if<Inserted>(&message)) {
        accept(*inserted, now);
    } else {
        pending_.reset();
        finalize();
    }
    run_due(now);
}

void CorrectionObserver::accept(const Inserted& inserted, ObserverTime now)
{
    if (!ports_.available())
        return; // a running observation ends at its next poll
    if (ov::text::trim_js(inserted.text).empty())
        return;
    pending_.reset();
    finalize();
    pending_ = PendingInsertion{inserted.text, inserted.app_id, inserted.pid, 0, now + kFirstAttemptDelay};
}

void CorrectionObserver::finalize()
{
    if (!observation_)
        return;
    ports_.learn(*observation_);
    observation_.reset();
}

void CorrectionObserver::run_due(ObserverTime now)
{
    if (pending_ && now >= pending_->due_at)
        attempt(now);
    if (observation_ && now >= observation_->next_poll_at)
        poll(now);
}

std::optional<ObserverTime> CorrectionObserver::deadline() const
{
    if (pending_ && observation_)
        return std::min(pending_->due_at, observation_->next_poll_at);
    if (pending_)
        return pending_->due_at;
    if (observation_)
        return observation_->next_poll_at;
    return std::nullopt;
}

void CorrectionObserver::attempt(ObserverTime now)
{
    PendingInsertion& p = *pending_;
    const auto failed = [&] {
        ++p.attempts;
        if (p.attempts >= kMostAttempts)
            pending_.reset();
        else
            p.due_at = now + kRetryDelays[p.attempts - 1];
    };
    if (!p.pid)
        return failed();
    auto field = ports_.find_field(*p.pid);
    if (!field)
        return failed();
    const auto selection = field->text_accessor_selection();
    if (selection && selection->len > 0)
        return failed();
    const auto length = field->text_accessor_len();
    if (!length)
        return failed();
    const std::u16string inserted = utf8_to_utf16(p.text);
    const std::u16string wanted = utf16_strip_whitespace(inserted);
    if (wanted.empty())
        return failed();
    // Without selection information the whole field is searched; with a caret, only just before it.
    const auto stretch = selection ? find_before_caret(*field, selection->start, inserted, wanted)
                                   : find_in_whole_field(*field, *length, inserted, wanted);
    if (!stretch)
        return failed();

    const std::size_t s = stretch->start;
    std::string before;
    if (s > 0) {
        const std::size_t from = s > kContextUnits ? s - kContextUnits : 0;
        auto text = field->text_accessor_slice(from, s - from);
        if (!text)
            return failed();
        before = std::move(*text);
    }
    const std::size_t e = s + stretch->units.size();
    std::string after;
    if (e < *length)
        after = field->text_accessor_slice(e, std::min(kContextUnits, *length - e)).value_or("");

    Observation o;
    o.baseline = utf16_to_utf8_lossy(stretch->units);
    o.before = std::move(before);
    o.after = std::move(after);
    o.start = s;
    o.app_id = p.app_id;
    o.accessor = std::move(field);
    o.started_at = now;
    o.next_poll_at = now + kPollPeriod;
    o.last_change_at = now;
    pending_.reset();
    observation_ = std::move(o);
}

void CorrectionObserver::poll(ObserverTime now)
{
    Observation& o = *observation_;
    o.next_poll_at += kPollPeriod;
    if (!ports_.available()) {
        observation_.reset(); // switched off: nothing seen is learned
        return;
    }
    if (now - o.started_at >= kLongestObservation)
        return finalize();
    const auto unreadable = [&] {
        if (++o.unreadable_polls >= kUnreadablePollsToEnd)
            finalize();
    };
    if (!o.accessor->text_accessor_is_focused()) {
        if (++o.unfocused_polls >= kUnfocusedPollsToEnd)
            finalize();
        return;
    }
    o.unfocused_polls = 0;
    const auto length = o.accessor->text_accessor_len();
    if (!length)
        return unreadable();
    if (*length == 0)
        return finalize();
    std::optional<std::u16string> whole;
    const auto start = reanchor(o, *length, whole);
    if (!start)
        return finalize();
    const auto reading = read_stretch(o, *start, *length, RegionSource{*o.accessor, whole});
    if (!reading) {
        switch (reading.error()) {
        case ReadFailure::Unreadable: return unreadable();
        case ReadFailure::Gone: observation_.reset(); return;
        case ReadFailure::Unbounded: return finalize();
        }
    }
    o.unreadable_polls = 0;
    std::string text = utf16_to_utf8_lossy(*reading);
    // A large change ends the observation as it stood before this reading.
    if (text != o.baseline && is_large_change(utf8_to_utf16(o.baseline), *reading))
        return finalize();
    o.start = *start;
    if (!o.current || *o.current != text)
        o.last_change_at = now;
    o.current = std::move(text);
    if (now - o.last_change_at >= kQuietBeforeLearning)
        ports_.learn(o);
}

void run_correction_observer(CorrectionObserver& observer, const ObserverReceive& receive,
                             const std::function<ObserverTime()>& now)
{
    for (;;) {
        auto message = receive(observer.deadline());
        if (message)
            observer.handle(*message, now());
        else if (message.error() == ov::core::async::WaitError::Closed)
            return;
        else
            observer.run_due(now());
    }
}

} // namespace ov::core::correction
