// The state files the program rewrites (settings, history, correction
// learning), their writer killed at random points: each file must still
// parse and hold the version before the kill or the one being written.

#include "core/correction/learning.hpp"
#include "core/json/bounded_parse.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <random>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The last whole line the writer printed: the last version it finished.
std::optional<unsigned long> last_written(const fs::path& output)
{
    const auto text = ov::test::read_file(output);
    const auto end = text.rfind('\n');
    if (end == std::string::npos)
        return std::nullopt;
    const auto start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const auto begin = start == std::string::npos ? 0 : start + 1;
    return std::stoul(text.substr(begin, end - begin));
}

struct StateFile {
    const char* kind;
    const char* file_name;
    // The version a file holds; nothing when it does not parse.
    std::optional<unsigned long> (*version_of)(const std::string& text);
};

std::optional<unsigned long> settings_version(const std::string& text)
{
    const auto document = ov::json::parse<nlohmann::json>(text);
    if (!document || !document->contains("user") || !document->at("user").contains("userName"))
        return std::nullopt;
    return std::stoul(document->at("user").at("userName").get<std::string>());
}

std::optional<unsigned long> history_version(const std::string& text)
{
    const auto document = ov::json::parse<nlohmann::json>(text);
    if (!document || !document->contains("version"))
        return std::nullopt;
    return document->at("version").get<unsigned long>();
}

std::optional<unsigned long> learning_version(const std::string& text)
{
    const auto state = ov::core::correction::parse_learning_state(text);
    if (!state || state->records.size() != ov::core::correction::kMaxRecords)
        return std::nullopt;
    return state->records.front().recorded_at;
}

const StateFile kStateFiles[] = {
    {"settings", "config.json", settings_version},
    {"history", "history.json", history_version},
    {"learning", "correction-learning.json", learning_version},
};

void PrintTo(const StateFile& state, std::ostream* os)
{
    *os << state.kind;
}

class StateFilesKilled : public ::testing::TestWithParam<StateFile> {};

TEST_P(StateFilesKilled, HoldTheOldOrTheNewVersionWhereverTheWriterDies)
{
    const auto& state = GetParam();
    const ov::test::TempDir dir;
    const auto file = dir.path() / state.file_name;
    std::mt19937 random(62);
    unsigned long next = 1;
    std::size_t kills = 0;
    while (next <= 1000) {
        const auto output = dir.path() / ("writer-" + std::to_string(kills) + ".out");
        ov::test::ChildProcess writer(
            {.argv = {STATE_FILE_WRITER, state.kind, dir.path().string(), std::to_string(next)}, .log_file = output});
        const unsigned long kill_after = next + std::uniform_int_distribution<unsigned long>(0, 60)(random);
        ASSERT_TRUE(ov::test::wait_until([&] { return last_written(output).value_or(0) >= kill_after; }, 60s))
            << ov::test::read_file(output);
        ASSERT_EQ(::kill(writer.pid(), SIGKILL), 0);
        ASSERT_TRUE(writer.wait_for_exit(30s));
        ++kills;

        const auto done = *last_written(output);
        const auto held = state.version_of(ov::test::read_file(file));
        ASSERT_TRUE(held) << state.kind << " does not parse after kill " << kills;
        EXPECT_TRUE(*held == done || *held == done + 1)
            << state.kind << " holds " << *held << ", the writer had finished " << done;
        // The next run starts past the version that may have landed unreported.
        next = done + 2;
    }
    EXPECT_GT(kills, 10u);
    // The figure for the record, beside the versions written.
    RecordProperty("kills", static_cast<int>(kills));
    std::printf("%s: %zu kills, the last after version %lu\n", state.kind, kills, next - 2);
}

INSTANTIATE_TEST_SUITE_P(Files, StateFilesKilled, ::testing::ValuesIn(kStateFiles),
                         [](const auto& info) { return std::string(info.param.kind); });

} // namespace
} // namespace ov::app::commands
