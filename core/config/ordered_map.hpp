#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::core {

// A map that keeps its entries in insertion order, holds each key once and
// compares by content, so a change of order alone is no change.
template <class V, class Eq = std::equal_to<>>
class OrderedMap {
public:
    using value_type = std::pair<std::string, V>;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    const V* find(std::string_view key) const
    {
        const auto it = position(key);
        return it == entries_.end() ? nullptr : &it->second;
    }

    // Replaces the value of an existing key in its place, else appends.
    void insert_or_assign(std::string key, V value)
    {
        if (auto it = position(key); it != entries_.end())
            it->second = std::move(value);
        else
            entries_.emplace_back(std::move(key), std::move(value));
    }

    bool erase(std::string_view key)
    {
        const auto it = position(key);
        if (it == entries_.end())
            return false;
        entries_.erase(it);
        return true;
    }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b)
    {
        if (a.size() != b.size())
            return false;
        return std::ranges::all_of(a.entries_, [&](const value_type& entry) {
            const V* other = b.find(entry.first);
            return other && Eq{}(entry.second, *other);
        });
    }

private:
    auto position(std::string_view key) const
    {
        return std::ranges::find(entries_, key, &value_type::first);
    }
    auto position(std::string_view key)
    {
        return std::ranges::find(entries_, key, &value_type::first);
    }
    std::vector<value_type> entries_;
};

} // namespace ov::core
