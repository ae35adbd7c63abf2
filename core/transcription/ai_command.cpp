/*
 * Recognises a dictation that opens with a spoken command to rewrite or reply, and separates the
 * command from the prompt. A short lower-cased copy of the start is searched, first in the word
 * table with the user's language ahead, then in the English phrases. The length of the match is
 * then cut from the original transcript. For a reply, the clipboard text is added last, so the
 * clipboard reader runs only once a reply command is known.
 */
#include "core/transcription/ai_command.hpp"
#include "core/text/trim.hpp"
#include "core/text/case.hpp"
#include "core/text/utf16.hpp"
#include "core/text/utf8.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace ov::core::transcription {

namespace {

using Words = std::array<std::string_view, 3>; // unused places stay empty

// One row of the word table. `code` must be a bare lower-case code such as "de", since it is
// compared whole with the result of `base_code`. Words fill their places from the front, because
// `used` stops at the first empty one.
struct LanguageWords {
    std::string_view code;
    Words rewrite;
    Words reply;
};

// A word counts only when one of these follows it directly. They differ in their single character,
// so at most one can match and their order does not matter.
constexpr std::array<std::string_view, 6> kSeparators{" ", ",", ":", ".", ";", "-"};

// Lower case where the script has case, as the probe is lower-cased before matching.
constexpr std::array<LanguageWords, 38> kCommandWords{{
    {"en", {"rewrite", "re-write", "re write"}, {"reply"}},
    {"hi", {"फिर से लिखो", "पुनर्लेखन", "सुधारो"}, {"उत्तर दो", "जवाब दो"}},
    {"es", {"reescribe"}, {"responde", "contesta"}},
    {"fr", {"réécris", "réécrire"}, {"réponds", "répondre"}},
    {"ar", {"أعد الصياغة", "أعد الكتابة"}, {"أجب", "رد"}},
    {"de", {"umschreiben"}, {"antworten", "antworte"}},
    {"pt", {"reescreve", "reescrever"}, {"responde", "responder"}},
    {"it", {"riscrivi", "riscrivere"}, {"rispondi", "rispondere"}},
    {"tr", {"yeniden yaz", "tekrar yaz"}, {"cevapla", "yanıtla"}},
    {"vi", {"viết lại", "diễn đạt lại"}, {"trả lời", "hồi đáp"}},
    {"pl", {"przepisz", "przeredaguj"}, {"odpowiedz", "odpisz"}},
    {"uk", {"перепиши", "перефразуи", "переформулюй"}, {"відповідай", "дай відповідь"}},
    {"nl", {"herschrijf", "herformuleer"}, {"antwoord", "reageer"}},
    {"id", {"tulis ulang", "ulang tulisan"}, {"balas", "jawab"}},
    {"th", {"เขียนใหม่", "แก้ไขคำพูด"}, {"ตอบกลับ", "ตอบ"}},
    {"he", {"כתוב מחדש", "ניסוח מחדש"}, {"ענה", "השב"}},
    {"sv", {"skriv om", "omformulera"}, {"svara", "återkoppla"}},
    {"cs", {"přepiš", "přeformuluj"}, {"odpověz", "reaguj"}},
    {"el", {"ξαναγράψε", "αναδιατύπωσε"}, {"απάντησε", "δώσε απάντηση"}},
    {"da", {"omskriv", "skriv om"}, {"svar", "besvar"}},
    {"fi", {"kirjoita uudelleen", "muotoile uudelleen"}, {"vastaa", "anna vastaus"}},
    {"no", {"skriv om", "omformuler"}, {"svar", "besvar"}},
    {"hu", {"írd át", "fogalmazd újra"}, {"válaszolj", "felelj"}},
    {"ru", {"перепиши", "перефразируй"}, {"ответь", "ответить"}},
    {"bg", {"препиши", "преформулирай"}, {"отговори", "дай отговор"}},
    {"ro", {"rescrie", "reformulează"}, {"răspunde", "dă răspuns"}},
    {"sk", {"prepíš", "preformuluj"}, {"odpovedz", "reaguj"}},
    {"hr", {"prepiši", "preformuliraj"}, {"odgovori", "daj odgovor"}},
    {"sr", {"препиши", "преформулиши"}, {"одговори", "дај одговор"}},
    {"ca", {"reescriu", "reformula"}, {"respon", "contesta"}},
    {"ms", {"tulis semula", "ulang tulis"}, {"balas", "jawab"}},
    {"ta", {"மறுபடி எழுதவும்", "மறு வடிவமை"}, {"பதில் அளி", "மறுமொழி அளி"}},
    {"ur", {"دوبارہ لکھو", "پھر سے لکھو"}, {"جواب دو", "جواب دیں"}},
    {"fa", {"دوباره بنویس", "بازنویسی کن"}, {"پاسخ بده", "جواب بده"}},
    {"bn", {"পুনরায় লেখো", "আবার লেখো"}, {"উত্তর দাও", "জবাব দাও"}},
    {"ja", {"書き直して", "言い換えて"}, {"返信して", "返事して"}},
    {"ko", {"다시 작성해", "다시 써 줘"}, {"답장해", "답변해"}},
    {"zh", {"重写", "改写"}, {"回复", "回答"}},
}};

// Tried only when no word of the table matched; each phrase includes its one separator.
constexpr std::array<std::string_view, 7> kRewritePhrases{
    "make this clearer: ", "make this clearer ", "re-phrase ", "re phrase ", "rephrase ", "improve ", "polish ",
};
// "respond with " must come before "respond ": the shorter phrase would match first and leave
// "with" at the start of the prompt.
constexpr std::array<std::string_view, 5> kReplyPhrases{
    "compose a reply ", "write a reply ", "draft a reply ", "respond with ", "respond ",
};

// Cuts the empty places off, as every text starts with an empty word: {"reply"} gives one word, a
// full row three. The span points into `words`, which must outlive it.
std::span<const std::string_view> used(const Words& words)
{
    const auto n = static_cast<std::size_t>(std::ranges::find(words, std::string_view{}) - words.begin());
    return std::span(words).first(n);
}

const LanguageWords* words_of(std::string_view code)
{
    const auto it = std::ranges::find(kCommandWords, code, &LanguageWords::code);
    return it == kCommandWords.end() ? nullptr : &*it;
}

// "de-AT" and "pt_BR" → their base code; "auto" and "keyboard" stay as they are and match no row.
std::string base_code(std::string_view language)
{
    std::string lower = ov::text::unicode_lower(language);
    // Without a separator the search gives `npos`, and the minimum keeps the whole string; "de-at"
    // has it at 2 and becomes "de".
    lower.resize(std::min(lower.size(), lower.find_first_of("_-")));
    return lower;
}

// The language's own row first, then English, then the table in its order, each row once.
std::vector<const LanguageWords*> search_order(std::string_view language)
{
    std::vector<const LanguageWords*> order;
    auto add = [&](std::string_view code) {
        const auto* row = words_of(code);
        // Codes without a row are skipped, and comparing row addresses keeps the language and
        // English from being added again by the loop over the table. "pt_BR" gives pt, en, hi, es
        // and so on.
        if (row && std::ranges::find(order, row) == order.end())
            order.push_back(row);
    };
    add(base_code(language));
    add("en");
    for (const auto& row : kCommandWords)
        add(row.code);
    return order;
}

// Far more than any command word or phrase with its separator.
constexpr std::size_t kProbeCharacters = 96;

std::string_view trim_start(std::string_view text)
{
    const auto trimmed = ov::text::trim_js(text);
    // `trim_js` returns a view into `text`, so the pointer difference is the number of leading
    // bytes to skip. White space at the end stays.
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// `matched` is the lower-cased word or phrase including its separator; its length decides how much
// of the transcript is cut away.
struct Found {
    AiMode mode;
    std::string matched;
};

std::optional<Found> find_trigger(std::string_view probe, std::string_view language)
{
    // The first hit ends the search, and within a row rewrite words are tried before reply words.
    for (const auto* row : search_order(language)) {
        if (auto hit = match_command_prefix(used(row->rewrite), probe))
            return Found{AiMode::Rewrite, std::move(*hit)};
        if (auto hit = match_command_prefix(used(row->reply), probe))
            return Found{AiMode::Reply, std::move(*hit)};
    }
    for (auto phrase : kRewritePhrases) {
        if (probe.starts_with(phrase))
            return Found{AiMode::Rewrite, std::string(phrase)};
    }
    for (auto phrase : kReplyPhrases) {
        if (probe.starts_with(phrase))
            return Found{AiMode::Reply, std::string(phrase)};
    }
    return std::nullopt;
}

} // namespace

std::string_view to_string(AiMode mode) { return mode == AiMode::Rewrite ? "rewrite" : "reply"; }

// Returns the word together with its separator, so the caller can cut both at once: "rewrite:
// hello" gives "rewrite:". "replying" fails because no separator follows "reply", and so does
// "reply" with nothing after it.
std::optional<std::string> match_command_prefix(std::span<const std::string_view> words, std::string_view text)
{
    for (auto word : words) {
        if (!text.starts_with(word))
            continue;
        for (auto separator : kSeparators) {
            if (text.substr(word.size()).starts_with(separator))
                return std::string(word) + std::string(separator);
        }
    }
    return std::nullopt;
}

std::optional<AiTrigger> detect_ai_trigger(std::string_view transcript, std::string_view language)
{
    // Only the start can hold a trigger, and lower-casing a long dictation whole would cost more than
    // the search; the start is cut well beyond the longest word so the cut cannot change a match.
    const std::string lower =
        ov::text::unicode_lower(ov::text::first_characters(trim_start(transcript), kProbeCharacters));
    // Trimming also removes white space at the end, so "Reply " becomes "reply", has no separator
    // left and is no command. "Reply." keeps its full stop and is one, with an empty prompt.
    auto found = find_trigger(ov::text::trim_js(lower), language);
    if (!found)
        return std::nullopt;
    // The matched words were found in the lower-cased probe; the prompt is cut from the
    // transcript itself by the same length, so it keeps the speaker's case.
    const auto units = ov::text::utf16_length(found->matched);
    // The transcript must get the same `trim_start` as the probe, or the count would begin at a
    // different character. "Reply: Yes" matches "reply:", 6 units, which leaves " Yes" and,
    // trimmed, "Yes".
    const auto rest = ov::text::drop_utf16_units(trim_start(transcript), units);
    return AiTrigger{.mode = found->mode, .prompt = std::string(ov::text::trim_js(rest))};
}

std::optional<AiCommand> detect_ai_command(std::string_view transcript, std::string_view language,
                                           const ClipboardReader& read_clipboard)
{
    auto trigger = detect_ai_trigger(transcript, language);
    // Ordinary dictation returns here, before the clipboard is touched.
    if (!trigger)
        return std::nullopt;
    return command_for(std::move(*trigger), read_clipboard);
}

AiCommand command_for(AiTrigger trigger, const ClipboardReader& read_clipboard)
{
    AiCommand command{.prompt = std::move(trigger.prompt), .mode = trigger.mode};
    if (command.mode == AiMode::Reply) {
        // An empty reader gives a default `expected`, which holds an empty string. A failed read
        // ends in empty content too, so the command is still returned and the error text is
        // dropped.
        auto clipboard = read_clipboard ? read_clipboard() : std::expected<std::string, std::string>{};
        // The cut is a view into `clipboard`, so it is copied into a string before that local goes
        // away.
        command.clipboardContent =
            clipboard ? std::string(ov::text::first_utf16_units(*clipboard, kClipboardContentLimit)) : std::string();
    }
    return command;
}

} // namespace ov::core::transcription
