// Writes a local-storage store the way the earlier generation's browser engine
// left one, with records spelt out byte for byte.
//   legacy-storage-fixture <folder>          write and close
//   legacy-storage-fixture <folder> --hold   write, print "ready", keep it open until killed
//   legacy-storage-fixture <folder> --damaged-table
//                                            write into a table file, then damage its first record

#include <leveldb/db.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using namespace std::string_literals;

// "_file://", a zero byte, then the entry name with its encoding byte.
const std::string kOrigin = "_file://\0"s;

struct Record {
    std::string key;
    std::string value;
};

const Record kRecords[] = {
    // Latin-1 names and values.
    {kOrigin + "\x01transcriptionHistory"s, "\x01[{\"text\":\"caf\xE9\"}]"s},
    {kOrigin + "\x01orvaneFirstRunVersion"s, "\x01stage-v1"s},
    // A UTF-16 value: "Grüße 👋" (the emoji as a surrogate pair).
    {kOrigin + "\x01orvaneHistoryShowChanges"s, "\x00G\x00r\x00\xFC\x00\xDF\x00"
                                                "e\x00 \x00\x3D\xD8\x4B\xDC"s},
    // The empty text, as the engine stores it.
    {kOrigin + "\x01orvaneShownHoldHotkeyHint"s, "\x01"s},
    // A name beyond Latin-1, "名前", in UTF-16.
    {kOrigin + "\x00\x0D\x54\x4D\x52"s, "\x01yes"s},
    // Values that cannot be read: an unpaired surrogate, an odd length, an unknown tag, nothing at all.
    {kOrigin + "\x01orvaneShownHotkeyClash"s, "\x00\x3D\xD8x\x00"s},
    {kOrigin + "\x01orvaneHistorySidebarWidth"s, "\x00\x33\x00\x32"s},
    {kOrigin + "\x01orvaneOnboardingWizardVersion"s, "\x02wizard-v1"s},
    {kOrigin + "\x01orvaneFirstRunLeftovers"s, ""s},
    // Another origin's record with a name the page asks for.
    {"_https://orvane.com\0\x01orvaneFirstRunVersion"s, "\x01other"s},
    {"VERSION"s, "1"s},
};

// The table's records are stored uncompressed, so its first bytes are the
// first record's: the length shared with the previous key (0), then the
// length of the rest of the key, which here becomes 3. A key that short has
// no room for the sequence number every stored key ends with.
bool damage_first_table_record(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".ldb")
            continue;
        std::fstream table(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        table.seekp(1);
        table.put('\x03');
        return static_cast<bool>(table);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--hold]\n", argv[0]);
        return 2;
    }
    const bool damaged_table = argc > 2 && std::strcmp(argv[2], "--damaged-table") == 0;
    leveldb::Options options;
    options.create_if_missing = true;
    if (damaged_table)
        options.compression = leveldb::kNoCompression;
    leveldb::DB* opened = nullptr;
    const auto status = leveldb::DB::Open(options, argv[1], &opened);
    std::unique_ptr<leveldb::DB> db(opened);
    if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.ToString().c_str());
        return 1;
    }
    for (const auto& record : kRecords)
        if (!db->Put(leveldb::WriteOptions(), record.key, record.value).ok())
            return 1;
    if (damaged_table) {
        // Compacting moves the records out of the log into a table file.
        db->CompactRange(nullptr, nullptr);
        db.reset();
        return damage_first_table_record(argv[1]) ? 0 : 1;
    }
    if (argc > 2 && std::strcmp(argv[2], "--hold") == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 0;
}
