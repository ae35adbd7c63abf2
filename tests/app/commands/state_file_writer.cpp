// Writes one of the program's state files again and again, each time as a
// whole new version, and prints each version's number once it is written.
// The kill test stops it with SIGKILL at random points.
//   state-file-writer <settings|history|learning> <folder> <first version>

#include "app/commands/history.hpp"
#include "core/config/manager.hpp"
#include "core/correction/learning.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Enough text that a write takes a while and a kill often lands inside one.
const std::string kPadding(64 * 1024, 'x');

int write_settings(const std::filesystem::path& folder, unsigned long first)
{
    ov::core::ConfigManager settings(folder / "config.json", "1.6.5");
    for (unsigned long version = first;; ++version) {
        settings.update(
            [&](ov::core::UserConfig& user, ov::core::SyncState&) {
                user.userName = std::to_string(version);
                user.inputDevice = kPadding;
            },
            ov::core::SaveMode::Always);
        std::printf("%lu\n", version);
        std::fflush(stdout);
    }
}

int write_history(const std::filesystem::path& folder, unsigned long first)
{
    const ov::app::commands::HistoryContext context{.file = folder / ov::app::commands::kHistoryFileName};
    for (unsigned long version = first;; ++version) {
        const auto text = ov::app::commands::Json{{"version", version}, {"padding", kPadding}}.dump();
        if (!ov::app::commands::write_history(context, {{"json", text}}))
            return 1;
        std::printf("%lu\n", version);
        std::fflush(stdout);
    }
}

int write_learning(const std::filesystem::path& folder, unsigned long first)
{
    ov::core::correction::LearningStore store(folder / ov::core::correction::kLearningFileName);
    auto& state = store.load_learning_state();
    for (unsigned long version = first;; ++version) {
        state.records.assign(ov::core::correction::kMaxRecords, {.original = "teh", .corrected = "the"});
        for (auto& record : state.records)
            record.recorded_at = version;
        store.save_learning_state();
        std::printf("%lu\n", version);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <settings|history|learning> <folder> <first version>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[2];
    const unsigned long first = std::strtoul(argv[3], nullptr, 10);
    if (std::strcmp(argv[1], "settings") == 0)
        return write_settings(folder, first);
    if (std::strcmp(argv[1], "history") == 0)
        return write_history(folder, first);
    if (std::strcmp(argv[1], "learning") == 0)
        return write_learning(folder, first);
    return 2;
}
