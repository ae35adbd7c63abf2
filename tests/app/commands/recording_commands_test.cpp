/*
 * Tests for the commands that reconcile, clear, delete, read and reveal saved recordings, with the
 * route that serves their audio and the microphone access reply. The fixture points a context at a
 * temporary folder and swaps the reveal hook for one that notes paths. A test saves recordings
 * through the store, runs a command on the context, then judges it by its reply, by the file names
 * left on disk and by the noted paths. The recordings folder appears only with the first save, so
 * a test that saves nothing runs against a missing one.
 */
#include "app/commands/microphones.hpp"
#include "app/commands/recording_audio_route.hpp"
#include "app/commands/recording_files.hpp"
#include "audio/input_devices.hpp"
#include "core/audio/recording_store.hpp"
#include "core/log/log.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <set>

namespace ov::app::commands {
namespace {

namespace fs = std::filesystem;
namespace audio = ov::core::audio;

class RecordingCommands : public ::testing::Test {
protected:
    // Declared before the context, whose initializer reads its path.
    ov::test::TempDir dir;
    // The context reads this through a lambda at call time, so a test can flip it after the
    // context is built.
    bool history_disabled = false;
    std::vector<fs::path> revealed;
    RecordingFilesContext context{
        .recordings_folder = dir.path() / "recordings",
        .history_disabled = [this] { return history_disabled; },
        .reveal_in_folder = [this](const fs::path& p) -> std::expected<void, std::string> {
            revealed.push_back(p);
            return {};
        },
    };

    // Saves 640 bytes of the given value and returns the id, which is the file name without
    // ".wav". The time is fixed, so two saves get different ids only through the rest of the name.
    std::string save(std::uint8_t fill)
    {
        const auto id = audio::recording_file_name(1'767'225'600'000.0);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(audio::write_saved_recording(context.recordings_folder, id, std::vector<std::uint8_t>(640, fill)));
        return id;
    }
    // The iterator throws when the folder is missing, so call this only after a save.
    std::set<std::string> stems() const
    {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(context.recordings_folder))
            out.insert(e.path().stem().string());
        return out;
    }
};

TEST_F(RecordingCommands, ReconcileRemovesOnlyUnlistedRecordings)
{
    const auto kept = save(1), dropped = save(2);
    // Success is a JSON null inside the result, which differs from a result holding an error.
    EXPECT_EQ(reconcile_recordings(context, {{"ids", {kept}}}), Json(nullptr));
    EXPECT_EQ(stems(), (std::set<std::string>{kept}));
    (void)dropped;
}

TEST_F(RecordingCommands, ReconcileKeepsNothingWhenHistoryIsOffOrTheListIsEmpty)
{
    // This id is in the list passed below, yet its file goes: history being off outranks the list.
    const auto a = save(1);
    history_disabled = true;
    EXPECT_TRUE(reconcile_recordings(context, {{"ids", {a}}}));
    EXPECT_TRUE(stems().empty());
    // History is back on, so the second removal can only come from the empty list.
    history_disabled = false;
    save(2);
    EXPECT_TRUE(reconcile_recordings(context, {{"ids", Json::array()}}));
    EXPECT_TRUE(stems().empty());
}

TEST_F(RecordingCommands, ClearRemovesEveryWav)
{
    save(1);
    save(2);
    EXPECT_EQ(clear_recordings(context, Json::object()), Json(nullptr));
    EXPECT_TRUE(stems().empty());
}

TEST_F(RecordingCommands, DeleteRefusesBadIdentifiersAndAnswersNullEitherWay)
{
    const auto id = save(1);
    // One level above the recordings folder, exactly where "../outside" plus ".wav" would lead.
    ov::test::write_file(dir.path() / "outside.wav", "keep me");
    const std::string upper = "rec_1767225600000_ABCDEF123456";
    // The file exists, so its survival shows that an id with upper-case letters is refused, not
    // just unmatched.
    ov::test::write_file(context.recordings_folder / (upper + ".wav"), "x");
    for (const std::string& bad : std::vector<std::string>{"../outside", "rec_1_a/../../outside", upper, "rec_.."})
        EXPECT_EQ(delete_recording(context, {{"id", bad}}), Json(nullptr)) << bad;
    EXPECT_TRUE(fs::exists(dir.path() / "outside.wav"));
    EXPECT_EQ(stems(), (std::set<std::string>{id, upper}));
    EXPECT_EQ(delete_recording(context, {{"id", id}}), Json(nullptr));
    // The file is already gone, and the reply is the same null as for the real deletion.
    EXPECT_EQ(delete_recording(context, {{"id", id}}), Json(nullptr));
    EXPECT_EQ(stems(), (std::set<std::string>{upper}));
}

TEST_F(RecordingCommands, AudioIsTheWholeFileAndAMissingOneIsAnError)
{
    const auto id = save(7);
    auto bytes = get_recording_audio(context, {{"id", id}});
    ASSERT_TRUE(bytes);
    // The reply is the encoded WAV file, not only the 640 sample bytes that were saved.
    EXPECT_EQ(*bytes, audio::encode_wav(std::vector<std::uint8_t>(640, 7)));
    // An absent recording and a path that leaves the folder get the same wording, with the id
    // repeated as given.
    for (std::string missing : {std::string("rec_1_a"), std::string("../etc/passwd")}) {
        auto none = get_recording_audio(context, {{"id", missing}});
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error(), "No saved recording " + missing);
    }
}

TEST_F(RecordingCommands, ShowRevealsAnExistingFileAndAnswersFalseSilentlyOtherwise)
{
    ov::log::Capture logs;
    const auto id = save(1);
    EXPECT_EQ(show_recording_in_folder(context, {{"id", id}}), Json(true));
    ASSERT_EQ(revealed.size(), 1u);
    // The hook receives the resolved path, so the expected one is made canonical too.
    EXPECT_EQ(revealed[0], fs::canonical(context.recordings_folder / (id + ".wav")));
    delete_recording(context, {{"id", id}});
    EXPECT_EQ(show_recording_in_folder(context, {{"id", id}}), Json(false));
    EXPECT_EQ(show_recording_in_folder(context, {{"id", "nope"}}), Json(false));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(RecordingCommands, AFileManagerFailureIsLoggedAndAnswersFalse)
{
    ov::log::Capture logs;
    const auto id = save(1);
    // Replaces the recording hook; its error text must turn up at the end of the logged message.
    context.reveal_in_folder = [](const fs::path&) -> std::expected<void, std::string> {
        return std::unexpected("no file manager");
    };
    EXPECT_EQ(show_recording_in_folder(context, {{"id", id}}), Json(false));
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn,
                              "Could not show saved recording in the file manager: no file manager [E-CMD-01]"));
}

TEST_F(RecordingCommands, EveryCommandWorksWithoutCreatingAMissingFolder)
{
    EXPECT_TRUE(reconcile_recordings(context, {{"ids", {"rec_1_a"}}}));
    EXPECT_TRUE(clear_recordings(context, Json::object()));
    EXPECT_TRUE(delete_recording(context, {{"id", "rec_1_a"}}));
    EXPECT_EQ(show_recording_in_folder(context, {{"id", "rec_1_a"}}), Json(false));
    EXPECT_FALSE(get_recording_audio(context, {{"id", "rec_1_a"}}));
    // Checked last, after all five commands had the chance to create the folder.
    EXPECT_FALSE(fs::exists(context.recordings_folder));
}

TEST_F(RecordingCommands, MissingOrMistypedArgumentsAreRefused)
{
    // Wrong or absent arguments give an error result, unlike a badly formed id string, which
    // delete answers with null.
    EXPECT_FALSE(reconcile_recordings(context, Json::object()));
    EXPECT_FALSE(reconcile_recordings(context, {{"ids", {1, 2}}}));
    EXPECT_FALSE(delete_recording(context, {{"id", 5}}));
    EXPECT_FALSE(get_recording_audio(context, Json::object()));
}

TEST(MicrophoneCommands, AccessIsAlwaysGranted)
{
    EXPECT_EQ(request_microphone_access(Json::object()), Json("granted"));
}

TEST_F(RecordingCommands, TheNativeRouteServesTheWavFileOrNotFound)
{
    const auto id = save(5);
    // Runs the job at once on the calling thread, so the answers are complete and in call order
    // when the route returns.
    auto route = recording_audio_route(context, [](std::function<void()> job) { job(); });
    std::vector<ov::webview::AssetAnswer> answers;
    auto keep = [&](ov::webview::AssetAnswer a) { answers.push_back(std::move(a)); };
    route(std::string(kRecordingsRoute) + id, "orvane://localhost/index.html", keep);
    route(std::string(kRecordingsRoute) + "rec_1_a", "orvane://localhost/index.html", keep);
    route(std::string(kRecordingsRoute) + "../../secret", "orvane://localhost/index.html", keep);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].content_type, "audio/wav");
    EXPECT_EQ(answers[0].body, audio::encode_wav(std::vector<std::uint8_t>(640, 5)));
    EXPECT_EQ(answers[1].status, 404);
    // The 404 body carries the same text as the error from get_recording_audio.
    EXPECT_EQ(std::string(answers[1].body.begin(), answers[1].body.end()), "No saved recording rec_1_a");
    EXPECT_EQ(answers[2].status, 404);
}

} // namespace
} // namespace ov::app::commands
