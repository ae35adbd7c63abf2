// Writes a local-storage store the way the earlier generation's browser engine
// left one, with records spelt out byte for byte.
//   legacy-storage-fixture <folder>          write and close
//   legacy-storage-fixture <folder> --hold   write, print "ready", keep it open until killed

#include <leveldb/db.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [--hold]\n", argv[0]);
        return 2;
    }
    leveldb::Options options;
    options.create_if_missing = true;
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
    if (argc > 2 && std::strcmp(argv[2], "--hold") == 0) {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 0;
}
