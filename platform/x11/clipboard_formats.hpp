#pragma once

// Format rules both clipboards share: which targets a text is offered as,
// which offered targets a backup keeps, and the warning for one that cannot be read.

#include "platform/clipboard_backup.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::platform::x11 {

// A text as "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"
// (Latin-1, "?" for every character above U+00FF) and "TEXT", in that order.
std::vector<ClipboardItem> text_formats(std::string_view utf8);

// The offered names a backup saves, in the offered order: every MIME type except
// images other than the one chosen (the first "image/png", else the first image),
// and the four X text targets; never TARGETS, TIMESTAMP or private atoms.
std::vector<std::string> select_backup_targets(std::span<const std::string> offered);

// "text", "image" or "other".
std::string_view clipboard_format_kind(std::string_view target);

// Each byte as the character of the same code.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);

enum class ItemFailure { TimedOut, Failed };

// The warning for one format a backup could not read; the target's own name stays out of the log.
void log_unreadable_item(std::string_view tag, std::string_view target, ItemFailure failure);

} // namespace ov::platform::x11
