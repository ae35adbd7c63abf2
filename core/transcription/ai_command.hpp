#pragma once

// Spoken AI commands: a dictation that begins with a command word ("rewrite:",
// "reply,", "antworte: " …) is an instruction for the web service's AI rather
// than text to type. This module decides whether a transcript is one and
// which instruction it carries; running the command is the processor's.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::core::transcription {

// The clipboard text that goes with a reply command is capped at this many
// UTF-16 units: the clipboard may hold a whole document.
inline constexpr std::size_t kClipboardContentLimit = 32 * 1024;

enum class AiMode { Rewrite, Reply };

std::string_view to_string(AiMode mode); // "rewrite" / "reply"

struct AiCommand {
    std::string prompt{};                           // the instruction after the trigger, trimmed, may be empty
    std::optional<std::string> context{};           // never filled here; left out of the request
    std::optional<std::string> selectedText{};      // rewrite: the captured selection, filled when the command runs
    std::optional<std::string> clipboardContent{};  // reply: the clipboard text, capped; "" when unreadable
    std::optional<std::string> userName{};          // filled by finalisation from the settings
    AiMode mode = AiMode::Rewrite;

    bool operator==(const AiCommand&) const = default;
};

// What the transcript's start decided, before anything is read from the desktop.
struct AiTrigger {
    AiMode mode = AiMode::Rewrite;
    std::string prompt;

    bool operator==(const AiTrigger&) const = default;
};

// Reads the CLIPBOARD text; an error text when it cannot.
using ClipboardReader = std::function<std::expected<std::string, std::string>()>;

// The first of `words`, each followed by one of " ", ",", ":", ".", ";", "-"
// (tried in that order for each word), that begins `text`: word and separator.
std::optional<std::string> match_command_prefix(std::span<const std::string_view> words, std::string_view text);

// `language` is the take's language ("auto", "keyboard", "de-AT" …): its own
// words are tried first, then English, then every other language.
std::optional<AiTrigger> detect_ai_trigger(std::string_view transcript, std::string_view language);

// The trigger plus what a reply needs from the desktop: the clipboard text,
// cut to kClipboardContentLimit UTF-16 units. Rewrite never reads the clipboard.
// Blocks on the clipboard, so it runs on the blocking pool.
std::optional<AiCommand> detect_ai_command(std::string_view transcript, std::string_view language,
                                           const ClipboardReader& read_clipboard);

// The command of a trigger: a reply reads the clipboard (blocking), a rewrite does not.
AiCommand command_for(AiTrigger trigger, const ClipboardReader& read_clipboard);

} // namespace ov::core::transcription
