#include "backend/session.hpp"

#include "backend/json_fields.hpp"
#include "core/json/bounded_parse.hpp"

#include <chrono>
#include <limits>
#include <set>
#include <vector>

namespace ov::backend {

namespace {

using Json = nlohmann::ordered_json;

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// A record read field by field: objects by key (unknown keys skipped), arrays by
// position with exactly as many values as the record has fields.
class Fields {
public:
    Fields(const Json& value, std::vector<std::string_view> names) : value_(value), names_(std::move(names)) {}

    bool shape_ok() const
    {
        if (value_.is_object())
            return true;
        return value_.is_array() && value_.size() == names_.size();
    }

    const Json* find(std::size_t index) const
    {
        if (value_.is_array())
            return &value_[index];
        auto it = value_.find(std::string(names_[index]));
        return it == value_.end() ? nullptr : &*it;
    }

private:
    const Json& value_;
    std::vector<std::string_view> names_{};
};

std::optional<std::string> strict_string(const Json* value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// An integer written without fraction or exponent that fits a signed 64-bit value.
std::optional<std::int64_t> strict_integer(const Json& value)
{
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// Absent and null both mean "not given"; any other non-integer rejects the record.
std::optional<std::optional<std::int64_t>> optional_integer(const Json* value)
{
    if (!value || value->is_null())
        return std::optional<std::int64_t>{};
    auto number = strict_integer(*value);
    if (!number)
        return std::nullopt;
    return number;
}

struct Raw {
    std::string access_token{};
    std::string refresh_token{};
    std::optional<std::int64_t> expires_in{};
    std::optional<std::int64_t> expires_at{};
    Json user{};
};

std::optional<Raw> read_raw(const Json& reply)
{
    Fields fields(reply, {"access_token", "refresh_token", "expires_in", "expires_at", "user"});
    if (!fields.shape_ok())
        return std::nullopt;
    auto access = strict_string(fields.find(0));
    auto refresh = strict_string(fields.find(1));
    auto expires_in = optional_integer(fields.find(2));
    auto expires_at = optional_integer(fields.find(3));
    const Json* user = fields.find(4);
    if (!access || !refresh || !expires_in || !expires_at || !user)
        return std::nullopt;
    return Raw{*access, *refresh, *expires_in, *expires_at, *user};
}

std::optional<User> read_stored_user(const Json& value)
{
    Fields fields(value, {"id", "email", "created_at", "updated_at"});
    if (!fields.shape_ok())
        return std::nullopt;
    auto id = strict_string(fields.find(0));
    auto email = strict_string(fields.find(1));
    auto created = strict_string(fields.find(2));
    auto updated = strict_string(fields.find(3));
    if (!id || !email || !created || !updated)
        return std::nullopt;
    return User{*id, *email, *created, *updated};
}

std::optional<Session> read_stored_fields(const Json& value)
{
    Fields fields(value, {"access_token", "refresh_token", "expires_at", "user"});
    if (!fields.shape_ok())
        return std::nullopt;
    auto access = strict_string(fields.find(0));
    auto refresh = strict_string(fields.find(1));
    const Json* expires = fields.find(2);
    const Json* user_value = fields.find(3);
    if (!access || !refresh || !expires || !user_value)
        return std::nullopt;
    auto expires_at = strict_integer(*expires);
    auto user = read_stored_user(*user_value);
    if (!expires_at || !user)
        return std::nullopt;
    return Session{*access, *refresh, *expires_at, *user};
}

// Builds the DOM like nlohmann's own parser but refuses a record that names one
// of its fields twice, which the DOM alone cannot tell (it keeps the last value).
// Keys that are no field of the record are skipped with their values, repeated or not.
class StrictDomBuilder : public nlohmann::json_sax<Json> {
public:
    Json root{};
    bool duplicate = false;

    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(v); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return depth_.enter() && open(Json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return depth_.enter() && open(Json::array()); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        auto& frame = frames_.back();
        if (is_field(frame.record, name) && !frame.keys.insert(name).second) {
            duplicate = true;
            return false;
        }
        pending_key_ = name;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Which record an object or array holds: the session, its user, or nothing of ours.
    enum class Record { Session, User, None };
    struct Frame {
        Json* value;
        Record record;
        std::set<std::string> keys{};
    };

    static bool is_field(Record record, const std::string& name)
    {
        static const std::set<std::string> session{"access_token", "refresh_token", "expires_at", "user"};
        static const std::set<std::string> user{"id", "email", "created_at", "updated_at"};
        switch (record) {
        case Record::Session: return session.contains(name);
        case Record::User: return user.contains(name);
        case Record::None: break;
        }
        return false;
    }

    // The record of a value about to be placed: the user is the session's member
    // "user", or the fourth value of the session's array form.
    Record next_record() const
    {
        if (frames_.empty())
            return Record::Session;
        const auto& parent = frames_.back();
        if (parent.record != Record::Session)
            return Record::None;
        if (parent.value->is_object())
            return pending_key_ == "user" ? Record::User : Record::None;
        return parent.value->size() == 3 ? Record::User : Record::None;
    }

    Json* place(Json value)
    {
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& parent = *frames_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[pending_key_] = std::move(value));
    }
    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }
    bool open(Json empty)
    {
        const Record record = next_record();
        Json* at = place(std::move(empty));
        frames_.push_back({at, record, {}});
        return true;
    }
    bool close()
    {
        frames_.pop_back();
        depth_.leave();
        return true;
    }

    std::vector<Frame> frames_{};
    std::string pending_key_{};
    ov::json::DepthGuard depth_{};
};

} // namespace

std::optional<Session> session_from_reply(const Json& reply, std::int64_t now_secs)
{
    auto raw = read_raw(reply);
    if (!raw || raw->access_token.empty())
        return std::nullopt;

    std::int64_t expires_at = 0;
    if (raw->expires_at)
        expires_at = *raw->expires_at;
    else if (raw->expires_in)
        expires_at = saturating_add(std::max<std::int64_t>(now_secs, 0), *raw->expires_in);

    const Json empty = Json::object();
    const Json& user = raw->user.is_object() ? raw->user : empty;
    const auto text = [&](const char* name) { return string_member(user, name); };
    auto id = text("id");
    if (!id || id->empty())
        return std::nullopt;
    std::string created = text("created_at").value_or("");
    std::string updated = text("updated_at").value_or("");
    if (updated.empty())
        updated = created;
    return Session{
        .access_token = std::move(raw->access_token),
        .refresh_token = std::move(raw->refresh_token),
        .expires_at = expires_at,
        .user = User{*id, text("email").value_or(""), std::move(created), std::move(updated)},
    };
}

std::optional<Session> read_stored_session(std::string_view text)
{
    StrictDomBuilder builder;
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
    if (!parsed || builder.duplicate)
        return std::nullopt;
    return read_stored_fields(builder.root);
}

Json serialize_user(const User& user)
{
    Json out = Json::object();
    out["id"] = user.id;
    out["email"] = user.email;
    out["created_at"] = user.created_at;
    out["updated_at"] = user.updated_at;
    return out;
}

std::string write_session(const Session& session)
{
    Json out = Json::object();
    out["access_token"] = session.access_token;
    out["refresh_token"] = session.refresh_token;
    out["expires_at"] = session.expires_at;
    out["user"] = serialize_user(session.user);
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::int64_t unix_millis_now()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return std::max<std::int64_t>(ms, 0);
}

std::int64_t unix_seconds_now()
{
    return unix_millis_now() / 1000;
}

} // namespace ov::backend
