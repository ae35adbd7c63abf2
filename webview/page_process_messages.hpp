#pragma once

// The messages between the framework and the module it loads into the page
// processes. Plain C strings: the module is built without the framework.

namespace ov::webview {

// To a page; its process gives freed memory back to the system and answers
// with a boolean: whether any was given back.
inline constexpr const char* kReleaseFreedMemoryMessage = "ov-release-freed-memory";

} // namespace ov::webview
