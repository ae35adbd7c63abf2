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

bool is_rfc3339_date_time(std::string_view text)
{
    Cursor c(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.take('-') || !c.digits(2, month) || !c.take('-') || !c.digits(2, day))
        return false;
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return false;
    if (!c.take_any("Tt"))
        return false;
    if (!c.digits(2, hour) || !c.take(':') || !c.digits(2, minute) || !c.take(':') || !c.digits(2, second))
        return false;
    // 60 allows a leap second.
    if (hour > 23 || minute > 59 || second > 60)
        return false;
    if (c.take('.')) {
        if (!c.at_digit())
            return false;
        while (c.at_digit())
            c.skip_digit();
    }
    if (c.take_any("Zz"))
        return c.done();
    if (!c.take_any("+-"))
        return false;
    int offset_hour = 0, offset_minute = 0;
    if (!c.digits(2, offset_hour) || !c.take(':') || !c.digits(2, offset_minute))
        return false;
    return offset_hour <= 23 && offset_minute <= 59 && c.done();
}

} // namespace ov::core
