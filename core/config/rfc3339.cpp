#include "core/config/rfc3339.hpp"


namespace ov::core {

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Reads exactly `n` digits into `out`.
    bool digits(int n, int& out)
    {
        out = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
                return false;
            out = out * 10 + (text_[pos_++] - '0');
        }
        return true;
    }
    bool take(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool take_any(std::string_view set)
    {
        if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool at_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    void skip_digit() { ++pos_; }
    bool done() const { return pos_ == text_.size(); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

int days_in_month(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<std::int64_t> parse_date_time(std::string_view text, std::string_view separators)
{
    Cursor c(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return std::nullopt;
    if (!c.take_any(separators))
        return std::nullopt;
    if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') || !c.digits(2, second))
        return std::nullopt;
    // 60 allows a leap second.
    if (hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    int millis = 0;
    if (c.take('.')) {
        if (!c.at_digit())
            return std::nullopt;
        for (int place = 100; c.at_digit(); place /= 10) {
            int digit = 0;
            (void)c.digits(1, digit);
            millis += digit * place;
        }
    }
    std::int64_t offset_minutes = 0;
    if (!c.take_any("Zz")) {
        const bool behind = c.take('-');
        if (!behind && !c.take('+'))
            return std::nullopt;
        int offset_hour = 0, offset_minute = 0;
        if (!c.digits(2, offset_hour) || !c.take(':') || !c.digits(2, offset_minute))
            return std::nullopt;
        if (offset_hour > 23 || offset_minute > 59)
            return std::nullopt;
        offset_minutes = (offset_hour * 60 + offset_minute) * (behind ? -1 : 1);
    }
    if (!c.done())
        return std::nullopt;
    const std::int64_t seconds =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
    return seconds * 1000 + millis;
}

} // namespace

bool is_rfc3339_date_time(std::string_view text)
{
    return parse_date_time(text, "Tt").has_value();
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text)
{
    return parse_date_time(text, "Tt ");
}

} // namespace ov::core
