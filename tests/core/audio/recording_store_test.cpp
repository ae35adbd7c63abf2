#include "core/audio/recording_store.hpp"
#include "core/log/log.hpp"

#include "support/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <regex>
#include <set>

// The file systems here read every entry of a folder, so a listing that cannot read one
// is made at the C library's edge: once armed, the call after the first ".wav" entry
// fails once, as the system's listing does for an entry it cannot read.
namespace {

std::atomic<bool> fail_after_a_recording{false};
std::atomic<bool> fail_next_entry{false};

template <class Entry>
Entry* next_listed(DIR* dir, const char* name)
{
    using Next = Entry* (*)(DIR*);
    static const auto next = reinterpret_cast<Next>(::dlsym(RTLD_NEXT, name));
    if (fail_next_entry.exchange(false)) {
        errno = EIO;
        return nullptr;
    }
    Entry* entry = next(dir);
    if (entry && std::string_view(entry->d_name).ends_with(".wav") && fail_after_a_recording.exchange(false))
        fail_next_entry = true;
    return entry;
}

} // namespace

extern "C" dirent* readdir(DIR* dir)
{
    return next_listed<dirent>(dir, "readdir");
}

extern "C" dirent64* readdir64(DIR* dir)
{
    return next_listed<dirent64>(dir, "readdir64");
}

namespace ov::core::audio {
namespace {

namespace fs = std::filesystem;

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<std::uint8_t> expected_header(std::uint32_t n)
{
    std::vector<std::uint8_t> h = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                   16,  0,   0,   0,   1, 0, 1, 0, 0x80, 0x3e, 0, 0, 0x00, 0x7d, 0, 0,
                                   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<std::uint8_t>((n + 36) >> (8 * i));
        h[40 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    return h;
}

TEST(Wav, HeaderIsTheCanonical44BytesForEmptyAndOneFrameOfPcm)
{
    for (std::uint32_t n : {0u, 640u}) {
        std::vector<std::uint8_t> pcm(n);
        for (std::size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<std::uint8_t>(i * 7);
        auto wav = encode_wav(pcm);
        ASSERT_EQ(wav.size(), 44u + n);
        EXPECT_EQ(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44), expected_header(n));
        EXPECT_EQ(u32_at(wav, 4), n + 36);
        EXPECT_EQ(u32_at(wav, 40), n);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), wav.begin() + 44));
    }
}

TEST(RecordingId, HasTheStartTimeAndTwelveHexCharactersAndIsFreshEachTime)
{
    const std::regex shape("rec_([0-9]+)_([0-9a-f]{12})");
    const std::pair<double, std::string> cases[] = {
        {1'767'225'600'123.0, "1767225600123"},
        {1'767'225'600'123.9, "1767225600123"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
        {0.0, "0"},
    };
    for (auto& [t, digits] : cases) {
        const auto id = recording_file_name(t);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(id, m, shape)) << id;
        EXPECT_EQ(m[1], digits);
        EXPECT_TRUE(saved_recording_path("/r", id));
    }
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i)
        ids.insert(recording_file_name(1000.0));
    EXPECT_EQ(ids.size(), 50u);
}

TEST(RecordingId, ValidationAcceptsOnlyDigitsThenLowercaseHex)
{
    EXPECT_EQ(saved_recording_path("/r", "rec_1_a"), fs::path("/r/rec_1_a.wav"));
    EXPECT_TRUE(saved_recording_path("/r", "rec_1767225600123_0123456789ab"));
    for (auto bad : {"rec_", "rec__a", "rec_1_", "rec_1_A", "rec_1_a_b", "rec_1x_a", "REC_1_a", "Rec_1_a",
                     "rec_1_a/b", "rec_1_../a", "../rec_1_a", "rec_1_a.wav", "rec_1", "", "rec_1_g"})
        EXPECT_FALSE(saved_recording_path("/r", bad)) << bad;
}

class Store : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path folder = dir.path() / "recordings";
    ov::log::Capture logs;

    void make(const std::string& name, const std::string& content = "x")
    {
        fs::create_directories(folder);
        test::write_file(folder / name, content);
    }
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(folder))
            out.insert(e.path().filename().string());
        return out;
    }
};

TEST_F(Store, AMissingFolderIsEmptyForReadDeleteAndPruneAndLogsNothing)
{
    EXPECT_FALSE(read_saved_recording(folder, "rec_1_a"));
    delete_saved_recording(folder / "rec_1_a.wav");
    prune_saved_recordings(folder, {});
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Store, ReadGivesTheFileAsStored)
{
    make("rec_1_a.wav", "RIFF-anything");
    EXPECT_EQ(read_saved_recording(folder, "rec_1_a"), (std::vector<std::uint8_t>{'R', 'I', 'F', 'F', '-', 'a', 'n',
                                                                                 'y', 't', 'h', 'i', 'n', 'g'}));
    EXPECT_FALSE(read_saved_recording(folder, "rec_2_a"));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Store, AnUnreadableFileIsLoggedWithTheKindOfFailure)
{
    make("rec_1_a.wav");
    fs::create_directory(folder / "rec_2_b.wav");
    EXPECT_FALSE(read_saved_recording(folder, "rec_2_b"));
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "Could not read saved recording (is a directory) [E-AUD-09]"));
}

TEST_F(Store, DeletingAGoneFileLogsNothingAndAFolderInItsPlaceIsAFailure)
{
    delete_saved_recording(dir.path() / "rec_1_a.wav");
    EXPECT_TRUE(logs.records().empty());
    fs::create_directories(folder / "rec_1_a.wav");
    delete_saved_recording(folder / "rec_1_a.wav");
    EXPECT_TRUE(fs::exists(folder / "rec_1_a.wav"));
    EXPECT_TRUE(logs.contains(ov::log::Level::Warn, "[E-AUD-11]"));
}

TEST_F(Store, PruneWithoutKeepListRemovesEveryWavButNothingElse)
{
    for (auto n : {"rec_1_a.wav", "rec_2_b.wav", "someone-else.wav", "notes.txt", "LOUD.WAV"})
        make(n);
    prune_saved_recordings(folder, {});
    EXPECT_EQ(names(), (std::set<std::string>{"notes.txt", "LOUD.WAV"}));
}

TEST_F(Store, PruneKeepsExactlyTheListedRecordings)
{
    for (auto n : {"rec_1_a.wav", "rec_2_b.wav", "rec_3_c.wav"})
        make(n);
    prune_saved_recordings(folder, {"rec_2_b", "rec_2_b", "rec_9_f"});
    EXPECT_EQ(names(), (std::set<std::string>{"rec_2_b.wav"}));
}

TEST_F(Store, PruneSkipsAnEntryTheListingCannotReadAndGoesOn)
{
    for (auto n : {"rec_1_a.wav", "rec_2_b.wav", "rec_3_c.wav", "rec_4_d.wav", "notes.txt"})
        make(n);
    fail_after_a_recording = true;
    prune_saved_recordings(folder, {});
    // The failure was met: armed on the first recording listed and spent on the call after it.
    EXPECT_FALSE(fail_after_a_recording.exchange(false));
    EXPECT_FALSE(fail_next_entry.exchange(false));
    EXPECT_EQ(names(), (std::set<std::string>{"notes.txt"}));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Store, WritingLeavesOnlyTheFinishedPrivateFileInAPrivateFolder)
{
    std::vector<std::uint8_t> pcm(640, 3);
    auto written = write_saved_recording(folder, "rec_5_abc", pcm);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, folder / "rec_5_abc.wav");
    EXPECT_EQ(names(), (std::set<std::string>{"rec_5_abc.wav"}));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(written->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_saved_recording(folder, "rec_5_abc"), encode_wav(pcm));
    const auto refused = write_saved_recording(folder, "../rec_5_abc", pcm);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Refusing to save recording with invalid id: ../rec_5_abc");
}

} // namespace
} // namespace ov::core::audio
