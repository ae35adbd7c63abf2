#include "core/correction/learning.hpp"
#include "core/base/error.hpp"

#include "core/fs/atomic_write.hpp"
#include "core/fs/bounded_read.hpp"
#include "core/fs/io_error.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "core/text/case.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include <algorithm>
#include <set>
#include <utility>

namespace ov::core::correction {
namespace {

// A damaged file goes aside for the user under a name of its own, never over
// an earlier copy, rather than being overwritten by the next save.
bool keep_aside(const std::filesystem::path& file)
{
    for (int copy = 1; copy <= kMaxCorruptCopies; ++copy) {
        auto aside = std::filesystem::path(file) += ".corrupt";
        if (copy > 1)
            aside += "-" + std::to_string(copy);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

using nlohmann::json;

const auto& learning_log()
{
    static const auto log = ov::log::get("ov_core::correction::learning");
    return log;
}

struct Refused {};

// A struct's fields, given as an object by name or as an array in field order
// (missing trailing values left out).
class Fields {
public:
    Fields(const json& value, std::initializer_list<const char*> names)
    {
        if (value.is_object()) {
            for (const char* name : names)
                if (auto it = value.find(name); it != value.end())
                    values_.push_back(&*it);
                else
                    values_.push_back(nullptr);
        } else if (value.is_array()) {
            if (value.size() > names.size())
                throw Refused{};
            for (std::size_t i = 0; i < names.size(); ++i)
                values_.push_back(i < value.size() ? &value[i] : nullptr);
        } else {
            throw Refused{};
        }
    }

    const json* optional(std::size_t i) const { return values_[i]; }
    const json& required(std::size_t i) const
    {
        if (!values_[i])
            throw Refused{};
        return *values_[i];
    }

private:
    std::vector<const json*> values_;
};

std::string text_of(const json& value)
{
    if (!value.is_string())
        throw Refused{};
    return value.get<std::string>();
}

std::uint64_t time_of(const json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    throw Refused{};
}

WordSubstitution pair_of(const json& value)
{
    const Fields fields(value, {"original", "corrected"});
    return {text_of(fields.required(0)), text_of(fields.required(1))};
}

CorrectionRecord record_of(const json& value)
{
    const Fields fields(value, {"original", "corrected", "appId", "recordedAt"});
    CorrectionRecord record{text_of(fields.required(0)), text_of(fields.required(1)), std::nullopt,
                            time_of(fields.required(3))};
    if (const json* app = fields.optional(2); app && !app->is_null())
        record.app_id = text_of(*app);
    return record;
}

template <class T, class Read>
std::vector<T> list_of(const json* value, Read read)
{
    std::vector<T> out;
    if (!value)
        return out;
    if (!value->is_array())
        throw Refused{};
    for (const json& item : *value)
        out.push_back(read(item));
    return out;
}

// Parses with every object's keys checked for repeats and the nesting bounded.
std::optional<json> parse_strict(std::string_view text)
{
    // The guard below refuses each level past the limit, but the parser keeps
    // a little for every refused level all the same, and each object of them
    // a key set here: a file of nothing but "{\"a\":" took gigabytes.
    if (ov::json::nests_too_deep(text))
        return std::nullopt;
    std::vector<std::set<std::string>> keys;
    ov::json::DepthGuard depth;
    bool refused = false;
    auto check = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start:
            keys.emplace_back();
            refused = refused || !depth.enter();
            break;
        case json::parse_event_t::array_start: refused = refused || !depth.enter(); break;
        case json::parse_event_t::key:
            if (!keys.back().insert(parsed.get<std::string>()).second)
                refused = true;
            break;
        case json::parse_event_t::object_end:
            keys.pop_back();
            depth.leave();
            break;
        case json::parse_event_t::array_end: depth.leave(); break;
        case json::parse_event_t::value: break;
        }
        return !refused;
    };
    json value = json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/false);
    if (refused || value.is_discarded())
        return std::nullopt;
    return value;
}

void keep_newest(std::vector<CorrectionRecord>& records)
{
    if (records.size() > kMaxRecords)
        records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(kMaxRecords));
}

} // namespace

std::string make_substitution_key(std::string_view original, std::string_view corrected)
{
    std::string key = ov::text::unicode_lower(original);
    key.push_back('\0');
    key += ov::text::unicode_lower(corrected);
    return key;
}

std::optional<CorrectionLearningState> parse_learning_state(std::string_view text)
{
    const auto document = parse_strict(text);
    if (!document)
        return std::nullopt;
    try {
        const Fields fields(*document, {"records", "suppressedPairs", "queuedSuggestion"});
        CorrectionLearningState state;
        state.records = list_of<CorrectionRecord>(fields.optional(0), record_of);
        state.suppressed_pairs = list_of<std::string>(fields.optional(1), text_of);
        if (const json* queued = fields.optional(2); queued && !queued->is_null())
            state.queued_suggestion = pair_of(*queued);
        return state;
    } catch (const Refused&) {
        return std::nullopt;
    }
}

std::string serialize_learning_state(const CorrectionLearningState& state)
{
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto& record : state.records) {
        nlohmann::ordered_json item;
        item["original"] = record.original;
        item["corrected"] = record.corrected;
        item["appId"] = record.app_id ? nlohmann::ordered_json(*record.app_id) : nlohmann::ordered_json(nullptr);
        item["recordedAt"] = record.recorded_at;
        records.push_back(std::move(item));
    }
    nlohmann::ordered_json document;
    document["records"] = std::move(records);
    document["suppressedPairs"] = state.suppressed_pairs;
    if (state.queued_suggestion) {
        nlohmann::ordered_json queued;
        queued["original"] = state.queued_suggestion->original;
        queued["corrected"] = state.queued_suggestion->corrected;
        document["queuedSuggestion"] = std::move(queued);
    } else {
        document["queuedSuggestion"] = nullptr;
    }
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void forget_pair_records(CorrectionLearningState& state, const WordSubstitution& pair)
{
    const std::string key = make_substitution_key(pair.original, pair.corrected);
    std::erase_if(state.records, [&](const CorrectionRecord& record) {
        return make_substitution_key(record.original, record.corrected) == key;
    });
}

void suppress_pair(CorrectionLearningState& state, const WordSubstitution& pair)
{
    std::string key = make_substitution_key(pair.original, pair.corrected);
    if (std::ranges::find(state.suppressed_pairs, key) == state.suppressed_pairs.end())
        state.suppressed_pairs.push_back(std::move(key));
    if (state.suppressed_pairs.size() > kMaxSuppressedPairs)
        state.suppressed_pairs.erase(state.suppressed_pairs.begin(),
                                     state.suppressed_pairs.end() - static_cast<std::ptrdiff_t>(kMaxSuppressedPairs));
}

CorrectionLearningState& LearningStore::load_learning_state()
{
    if (state_)
        return *state_;
    state_.emplace();
    const auto content = ov::core::read_file_bounded(path_, kMaxLearningFileBytes);
    if (!content) {
        if (content.error() != std::errc::no_such_file_or_directory) {
            learning_log()->warn("Could not read saved word suggestions ({}); starting fresh [{}]",
                                 ov::core::io_error_kind_text(content.error()), ov::Code::Cor02);
            may_write_ = false;
        }
        return *state_;
    }
    auto parsed = parse_learning_state(*content);
    if (!parsed) {
        learning_log()->warn("Saved word suggestions corrupt; starting fresh [{}]", ov::Code::Cor01);
        if (!keep_aside(path_))
            may_write_ = false;
        return *state_;
    }
    if (parsed->queued_suggestion &&
        is_capitalization_only_change(parsed->queued_suggestion->original, parsed->queued_suggestion->corrected))
        parsed->queued_suggestion.reset();
    *state_ = std::move(*parsed);
    return *state_;
}

void LearningStore::save_learning_state()
{
    if (!state_ || !may_write_)
        return;
    const auto written =
        ov::core::write_atomic(path_, serialize_learning_state(*state_), ov::core::FileAccess::Private);
    if (!written)
        learning_log()->warn("Could not save word suggestions ({}) [{}]", ov::core::io_error_kind_text(written.error()),
                             ov::Code::Cor03);
}

std::optional<WordSubstitution> LearningStore::get_queued_suggestion()
{
    return load_learning_state().queued_suggestion;
}

std::optional<WordSubstitution> LearningStore::take_queued_suggestion()
{
    return std::exchange(load_learning_state().queued_suggestion, std::nullopt);
}

std::optional<WordSubstitution> record_corrections(LearningStore& store, const std::vector<WordSubstitution>& pairs,
                                                   const std::optional<std::string>& app_id, std::uint64_t now_ms)
{
    CorrectionLearningState& state = store.load_learning_state();
    bool queued = false;
    for (const auto& pair : pairs) {
        if (std::ranges::find(state.suppressed_pairs, make_substitution_key(pair.original, pair.corrected)) !=
            state.suppressed_pairs.end())
            continue;
        state.records.push_back({pair.original, pair.corrected, app_id, now_ms});
        keep_newest(state.records);
        state.queued_suggestion = pair;
        queued = true;
    }
    learning_log()->info("Noted {} word corrections in {}", pairs.size(), app_id ? *app_id : "an unknown app");
    std::optional<WordSubstitution> offered = queued ? state.queued_suggestion : std::nullopt;
    store.save_learning_state();
    return offered;
}

bool withdraw_vanished(LearningStore& store, const std::vector<WordSubstitution>& vanished)
{
    CorrectionLearningState& state = store.load_learning_state();
    if (!state.queued_suggestion)
        return false;
    const std::string queued = ov::text::unicode_lower(state.queued_suggestion->original);
    const bool gone = std::ranges::any_of(
        vanished, [&](const WordSubstitution& pair) { return ov::text::unicode_lower(pair.original) == queued; });
    if (!gone)
        return false;
    state.queued_suggestion.reset();
    store.save_learning_state();
    return true;
}

} // namespace ov::core::correction
