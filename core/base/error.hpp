#pragma once

// The application's failure codes, each with its "E-AREA-nn" text, the retry
// class of a take that failed with it and the sentence the user is shown where
// there is one, all in one table. A failure travels as an `Error` (its code and
// the detail for the log); log lines name the code and never spell its text.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// One enumerator per row of `kCodes`, in the table's order: `Hk01` is "E-HK-01".
// clang-format off
enum class Code : std::uint16_t {
    Acc01, Acc02, Acc03,
    Aud01, Aud02, Aud03, Aud07, Aud08, Aud09, Aud10, Aud11, Aud12, Aud13, Aud14,
    Auth01, Auth02, Auth03, Auth04, Auth05, Auth06, Auth07, Auth08, Auth09, Auth11, Auth12, Auth13, Auth14, Auth15, Auth16, Auth17, Auth18, Auth19, Auth20,
    Cfg01, Cfg02, Cfg03, Cfg04, Cfg05, Cfg06, Cfg07, Cfg08,
    Cmd01, Cmd02, Cmd03, Cmd04, Cmd05, Cmd06,
    Cor01, Cor02, Cor03,
    Foc01, Foc02, Foc03, Foc04, Foc05,
    His01, His02, His03,
    Hk01, Hk02, Hk03, Hk04, Hk05, Hk06, Hk07, Hk08, Hk09, Hk10, Hk11, Hk12, Hk13, Hk14,
    Hook01, Hook02,
    Ins01, Ins02, Ins03, Ins04, Ins05, Ins06, Ins07, Ins08, Ins09, Ins11, Ins12,
    Lng01, Lng02,
    Mut01, Mut02, Mut03, Mut04, Mut05, Mut06,
    Net01, Net02, Net03, Net04, Net05,
    Plt01, Plt02, Plt03, Plt04, Plt05, Plt06, Plt07, Plt08, Plt09, Plt18,
    Rec01,
    Sel01, Sel02, Sel03, Sel04,
    Start01, Start02, Start03, Start04, Start05, Start06, Start07, Start08, Start09,
    Sys01, Sys02, Sys03, Sys04,
    Trx01, Trx02, Trx03, Trx04, Trx05, Trx06, Trx07, Trx08,
    Upd01, Upd02, Upd03, Upd04,
    Win01, Win03, Win04, Win05, Win06, Win07, Win08, Win10, Win11, Win12, Win15, Win17, Win18, Win19, Win20, Win21, Win22, Win23, Win24, Win26, Win27,
    Wl01, Wl02, Wl03, Wl04, Wl05, Wl06, Wl07, Wl08,
    Wv01, Wv02, Wv03, Wv04,
};
// clang-format on

// Where a take that failed with a code goes: kept as offline, kept as failed,
// or not kept at all.
enum class RetryClass : std::uint8_t { KeepOffline = 0, KeepFailed = 1, NotRetryable = 2 };

struct CodeEntry {
    Code code;
    std::string_view text; // "E-AREA-nn"
    RetryClass retry;
    std::string_view user_text; // empty where the user is told nothing of its own
};

inline constexpr auto kCodes = std::to_array<CodeEntry>({
    {Code::Acc01, "E-ACC-01", RetryClass::NotRetryable, ""},
    {Code::Acc02, "E-ACC-02", RetryClass::NotRetryable, ""},
    {Code::Acc03, "E-ACC-03", RetryClass::NotRetryable, ""},
    {Code::Aud01, "E-AUD-01", RetryClass::NotRetryable, ""},
    {Code::Aud02, "E-AUD-02", RetryClass::NotRetryable, ""},
    {Code::Aud03, "E-AUD-03", RetryClass::NotRetryable, ""},
    {Code::Aud07, "E-AUD-07", RetryClass::NotRetryable, ""},
    {Code::Aud08, "E-AUD-08", RetryClass::NotRetryable, ""},
    {Code::Aud09, "E-AUD-09", RetryClass::NotRetryable, ""},
    {Code::Aud10, "E-AUD-10", RetryClass::NotRetryable, ""},
    {Code::Aud11, "E-AUD-11", RetryClass::NotRetryable, ""},
    {Code::Aud12, "E-AUD-12", RetryClass::NotRetryable, ""},
    {Code::Aud13, "E-AUD-13", RetryClass::NotRetryable, ""},
    {Code::Aud14, "E-AUD-14", RetryClass::NotRetryable, ""},
    {Code::Auth01, "E-AUTH-01", RetryClass::NotRetryable, ""},
    {Code::Auth02, "E-AUTH-02", RetryClass::NotRetryable, ""},
    {Code::Auth03, "E-AUTH-03", RetryClass::NotRetryable, ""},
    {Code::Auth04, "E-AUTH-04", RetryClass::NotRetryable, ""},
    {Code::Auth05, "E-AUTH-05", RetryClass::NotRetryable, ""},
    {Code::Auth06, "E-AUTH-06", RetryClass::NotRetryable, ""},
    {Code::Auth07, "E-AUTH-07", RetryClass::NotRetryable, ""},
    {Code::Auth08, "E-AUTH-08", RetryClass::NotRetryable, ""},
    {Code::Auth09, "E-AUTH-09", RetryClass::NotRetryable, ""},
    {Code::Auth11, "E-AUTH-11", RetryClass::NotRetryable, ""},
    {Code::Auth12, "E-AUTH-12", RetryClass::NotRetryable, ""},
    {Code::Auth13, "E-AUTH-13", RetryClass::NotRetryable, ""},
    {Code::Auth14, "E-AUTH-14", RetryClass::NotRetryable, ""},
    {Code::Auth15, "E-AUTH-15", RetryClass::NotRetryable, ""},
    {Code::Auth16, "E-AUTH-16", RetryClass::NotRetryable, ""},
    {Code::Auth17, "E-AUTH-17", RetryClass::NotRetryable, ""},
    {Code::Auth18, "E-AUTH-18", RetryClass::NotRetryable, ""},
    {Code::Auth19, "E-AUTH-19", RetryClass::NotRetryable, ""},
    {Code::Auth20, "E-AUTH-20", RetryClass::NotRetryable, ""},
    {Code::Cfg01, "E-CFG-01", RetryClass::NotRetryable, ""},
    {Code::Cfg02, "E-CFG-02", RetryClass::NotRetryable, ""},
    {Code::Cfg03, "E-CFG-03", RetryClass::NotRetryable, ""},
    {Code::Cfg04, "E-CFG-04", RetryClass::NotRetryable, ""},
    {Code::Cfg05, "E-CFG-05", RetryClass::NotRetryable, ""},
    {Code::Cfg06, "E-CFG-06", RetryClass::NotRetryable, ""},
    {Code::Cfg07, "E-CFG-07", RetryClass::NotRetryable, ""},
    {Code::Cfg08, "E-CFG-08", RetryClass::NotRetryable, ""},
    {Code::Cmd01, "E-CMD-01", RetryClass::NotRetryable, ""},
    {Code::Cmd02, "E-CMD-02", RetryClass::NotRetryable, ""},
    {Code::Cmd03, "E-CMD-03", RetryClass::NotRetryable, ""},
    {Code::Cmd04, "E-CMD-04", RetryClass::NotRetryable, ""},
    {Code::Cmd05, "E-CMD-05", RetryClass::NotRetryable, ""},
    {Code::Cmd06, "E-CMD-06", RetryClass::NotRetryable, ""},
    {Code::Cor01, "E-COR-01", RetryClass::NotRetryable, ""},
    {Code::Cor02, "E-COR-02", RetryClass::NotRetryable, ""},
    {Code::Cor03, "E-COR-03", RetryClass::NotRetryable, ""},
    {Code::Foc01, "E-FOC-01", RetryClass::NotRetryable, ""},
    {Code::Foc02, "E-FOC-02", RetryClass::NotRetryable, ""},
    {Code::Foc03, "E-FOC-03", RetryClass::NotRetryable, ""},
    {Code::Foc04, "E-FOC-04", RetryClass::NotRetryable, ""},
    {Code::Foc05, "E-FOC-05", RetryClass::NotRetryable, ""},
    {Code::His01, "E-HIS-01", RetryClass::NotRetryable, ""},
    {Code::His02, "E-HIS-02", RetryClass::NotRetryable, ""},
    {Code::His03, "E-HIS-03", RetryClass::NotRetryable, ""},
    {Code::Hk01, "E-HK-01", RetryClass::NotRetryable, ""},
    {Code::Hk02, "E-HK-02", RetryClass::NotRetryable, ""},
    {Code::Hk03, "E-HK-03", RetryClass::NotRetryable, ""},
    {Code::Hk04, "E-HK-04", RetryClass::NotRetryable, ""},
    {Code::Hk05, "E-HK-05", RetryClass::NotRetryable, ""},
    {Code::Hk06, "E-HK-06", RetryClass::NotRetryable, ""},
    {Code::Hk07, "E-HK-07", RetryClass::NotRetryable, ""},
    {Code::Hk08, "E-HK-08", RetryClass::NotRetryable, ""},
    {Code::Hk09, "E-HK-09", RetryClass::NotRetryable, ""},
    {Code::Hk10, "E-HK-10", RetryClass::NotRetryable, ""},
    {Code::Hk11, "E-HK-11", RetryClass::NotRetryable, ""},
    {Code::Hk12, "E-HK-12", RetryClass::NotRetryable, ""},
    {Code::Hk13, "E-HK-13", RetryClass::NotRetryable, ""},
    {Code::Hk14, "E-HK-14", RetryClass::NotRetryable, ""},
    {Code::Hook01, "E-HOOK-01", RetryClass::NotRetryable, ""},
    {Code::Hook02, "E-HOOK-02", RetryClass::NotRetryable, ""},
    {Code::Ins01, "E-INS-01", RetryClass::NotRetryable, ""},
    {Code::Ins02, "E-INS-02", RetryClass::NotRetryable, ""},
    {Code::Ins03, "E-INS-03", RetryClass::NotRetryable, ""},
    {Code::Ins04, "E-INS-04", RetryClass::NotRetryable, ""},
    {Code::Ins05, "E-INS-05", RetryClass::NotRetryable, ""},
    {Code::Ins06, "E-INS-06", RetryClass::NotRetryable, ""},
    {Code::Ins07, "E-INS-07", RetryClass::NotRetryable, ""},
    {Code::Ins08, "E-INS-08", RetryClass::NotRetryable, ""},
    {Code::Ins09, "E-INS-09", RetryClass::NotRetryable, ""},
    {Code::Ins11, "E-INS-11", RetryClass::NotRetryable, ""},
    {Code::Ins12, "E-INS-12", RetryClass::NotRetryable, ""},
    {Code::Lng01, "E-LNG-01", RetryClass::NotRetryable, ""},
    {Code::Lng02, "E-LNG-02", RetryClass::NotRetryable, ""},
    {Code::Mut01, "E-MUT-01", RetryClass::NotRetryable, ""},
    {Code::Mut02, "E-MUT-02", RetryClass::NotRetryable, ""},
    {Code::Mut03, "E-MUT-03", RetryClass::NotRetryable, ""},
    {Code::Mut04, "E-MUT-04", RetryClass::NotRetryable, ""},
    {Code::Mut05, "E-MUT-05", RetryClass::NotRetryable, ""},
    {Code::Mut06, "E-MUT-06", RetryClass::NotRetryable, ""},
    {Code::Net01, "E-NET-01", RetryClass::NotRetryable, ""},
    {Code::Net02, "E-NET-02", RetryClass::NotRetryable, ""},
    {Code::Net03, "E-NET-03", RetryClass::NotRetryable, ""},
    {Code::Net04, "E-NET-04", RetryClass::NotRetryable, ""},
    {Code::Net05, "E-NET-05", RetryClass::NotRetryable, ""},
    {Code::Plt01, "E-PLT-01", RetryClass::NotRetryable, ""},
    {Code::Plt02, "E-PLT-02", RetryClass::NotRetryable, ""},
    {Code::Plt03, "E-PLT-03", RetryClass::NotRetryable, ""},
    {Code::Plt04, "E-PLT-04", RetryClass::NotRetryable, ""},
    {Code::Plt05, "E-PLT-05", RetryClass::NotRetryable, ""},
    {Code::Plt06, "E-PLT-06", RetryClass::NotRetryable, ""},
    {Code::Plt07, "E-PLT-07", RetryClass::NotRetryable, ""},
    {Code::Plt08, "E-PLT-08", RetryClass::NotRetryable, ""},
    {Code::Plt09, "E-PLT-09", RetryClass::NotRetryable, ""},
    {Code::Plt18, "E-PLT-18", RetryClass::NotRetryable, ""},
    {Code::Rec01, "E-REC-01", RetryClass::NotRetryable, ""},
    {Code::Sel01, "E-SEL-01", RetryClass::NotRetryable, ""},
    {Code::Sel02, "E-SEL-02", RetryClass::NotRetryable, ""},
    {Code::Sel03, "E-SEL-03", RetryClass::NotRetryable, ""},
    {Code::Sel04, "E-SEL-04", RetryClass::NotRetryable, ""},
    {Code::Start01, "E-START-01", RetryClass::NotRetryable, ""},
    {Code::Start02, "E-START-02", RetryClass::NotRetryable, ""},
    {Code::Start03, "E-START-03", RetryClass::NotRetryable, ""},
    {Code::Start04, "E-START-04", RetryClass::NotRetryable, ""},
    {Code::Start05, "E-START-05", RetryClass::NotRetryable, ""},
    {Code::Start06, "E-START-06", RetryClass::NotRetryable, ""},
    {Code::Start07, "E-START-07", RetryClass::NotRetryable, ""},
    {Code::Start08, "E-START-08", RetryClass::NotRetryable, ""},
    {Code::Start09, "E-START-09", RetryClass::NotRetryable, ""},
    {Code::Sys01, "E-SYS-01", RetryClass::NotRetryable, ""},
    {Code::Sys02, "E-SYS-02", RetryClass::NotRetryable, ""},
    {Code::Sys03, "E-SYS-03", RetryClass::NotRetryable, ""},
    {Code::Sys04, "E-SYS-04", RetryClass::NotRetryable, ""},
    {Code::Trx01, "E-TRX-01", RetryClass::NotRetryable, ""},
    {Code::Trx02, "E-TRX-02", RetryClass::KeepOffline,
     "Connection unavailable. Will retry transcription when back online."},
    {Code::Trx03, "E-TRX-03", RetryClass::NotRetryable, ""},
    {Code::Trx04, "E-TRX-04", RetryClass::KeepFailed,
     "The transcription service failed to process the audio. Please try again."},
    {Code::Trx05, "E-TRX-05", RetryClass::NotRetryable, ""},
    {Code::Trx06, "E-TRX-06", RetryClass::NotRetryable, ""},
    {Code::Trx07, "E-TRX-07", RetryClass::NotRetryable, ""},
    {Code::Trx08, "E-TRX-08", RetryClass::NotRetryable, ""},
    {Code::Upd01, "E-UPD-01", RetryClass::NotRetryable, ""},
    {Code::Upd02, "E-UPD-02", RetryClass::NotRetryable, ""},
    {Code::Upd03, "E-UPD-03", RetryClass::NotRetryable, ""},
    {Code::Upd04, "E-UPD-04", RetryClass::NotRetryable, ""},
    {Code::Win01, "E-WIN-01", RetryClass::NotRetryable, ""},
    {Code::Win03, "E-WIN-03", RetryClass::NotRetryable, ""},
    {Code::Win04, "E-WIN-04", RetryClass::NotRetryable, ""},
    {Code::Win05, "E-WIN-05", RetryClass::NotRetryable, ""},
    {Code::Win06, "E-WIN-06", RetryClass::NotRetryable, ""},
    {Code::Win07, "E-WIN-07", RetryClass::NotRetryable, ""},
    {Code::Win08, "E-WIN-08", RetryClass::NotRetryable, ""},
    {Code::Win10, "E-WIN-10", RetryClass::NotRetryable, ""},
    {Code::Win11, "E-WIN-11", RetryClass::NotRetryable, ""},
    {Code::Win12, "E-WIN-12", RetryClass::NotRetryable, ""},
    {Code::Win15, "E-WIN-15", RetryClass::NotRetryable, ""},
    {Code::Win17, "E-WIN-17", RetryClass::NotRetryable, ""},
    {Code::Win18, "E-WIN-18", RetryClass::NotRetryable, ""},
    {Code::Win19, "E-WIN-19", RetryClass::NotRetryable, ""},
    {Code::Win20, "E-WIN-20", RetryClass::NotRetryable, ""},
    {Code::Win21, "E-WIN-21", RetryClass::NotRetryable, ""},
    {Code::Win22, "E-WIN-22", RetryClass::NotRetryable, ""},
    {Code::Win23, "E-WIN-23", RetryClass::NotRetryable, ""},
    {Code::Win24, "E-WIN-24", RetryClass::NotRetryable, ""},
    {Code::Win26, "E-WIN-26", RetryClass::NotRetryable, ""},
    {Code::Win27, "E-WIN-27", RetryClass::NotRetryable, ""},
    {Code::Wl01, "E-WL-01", RetryClass::NotRetryable, ""},
    {Code::Wl02, "E-WL-02", RetryClass::NotRetryable, ""},
    {Code::Wl03, "E-WL-03", RetryClass::NotRetryable, ""},
    {Code::Wl04, "E-WL-04", RetryClass::NotRetryable, ""},
    {Code::Wl05, "E-WL-05", RetryClass::NotRetryable, ""},
    {Code::Wl06, "E-WL-06", RetryClass::NotRetryable, ""},
    {Code::Wl07, "E-WL-07", RetryClass::NotRetryable, ""},
    {Code::Wl08, "E-WL-08", RetryClass::NotRetryable, ""},
    {Code::Wv01, "E-WV-01", RetryClass::NotRetryable, ""},
    {Code::Wv02, "E-WV-02", RetryClass::NotRetryable, ""},
    {Code::Wv03, "E-WV-03", RetryClass::NotRetryable, ""},
    {Code::Wv04, "E-WV-04", RetryClass::NotRetryable, ""},
});

namespace detail {
constexpr bool table_in_enum_order()
{
    for (std::size_t i = 0; i < kCodes.size(); ++i)
        if (static_cast<std::size_t>(kCodes[i].code) != i)
            return false;
    return true;
}
} // namespace detail
static_assert(detail::table_in_enum_order(), "kCodes lists every Code once, in the enumeration's order");

constexpr const CodeEntry& entry(Code code)
{
    return kCodes[static_cast<std::size_t>(code)];
}
constexpr std::string_view code_text(Code code)
{
    return entry(code).text;
}
constexpr RetryClass retry_class(Code code)
{
    return entry(code).retry;
}
constexpr std::string_view user_text(Code code)
{
    return entry(code).user_text;
}

// The code of an "E-AREA-nn" text, exactly as the table spells it.
constexpr std::optional<Code> parse_code(std::string_view text)
{
    for (const CodeEntry& e : kCodes)
        if (e.text == text)
            return e.code;
    return std::nullopt;
}

// A failure as the application carries it: what it is, and the words of
// whoever failed, for the log only.
struct Error {
    Code code;
    std::string detail{};

    bool operator==(const Error&) const = default;
};

} // namespace ov

// `log->warn("Could not read {} [{}]", path, ov::Code::Cfg05)` writes the code's text.
template <>
struct fmt::formatter<ov::Code> : fmt::formatter<std::string_view> {
    auto format(ov::Code code, format_context& ctx) const
    {
        return fmt::formatter<std::string_view>::format(ov::code_text(code), ctx);
    }
};
