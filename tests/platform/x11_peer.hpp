#pragma once

// Another X client for the clipboard tests: it reads selections the way a
// careful requestor does (INCR included), takes them over, or owns CLIPBOARD
// itself with several formats and a chosen misbehaviour.

#include "core/async/named_thread.hpp"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);

struct XcbClient {
    explicit XcbClient(const std::string& display);
    ~XcbClient();
    XcbClient(const XcbClient&) = delete;
    XcbClient& operator=(const XcbClient&) = delete;

    xcb_atom_t atom(std::string_view name) const;
    std::string atom_name(xcb_atom_t atom) const;
    xcb_window_t owner_of(std::string_view selection) const;

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_WINDOW_NONE;
};

struct Converted {
    Bytes bytes;
    xcb_atom_t type = XCB_ATOM_NONE;
    bool by_incr = false;
};

class SelectionRequestor : public XcbClient {
public:
    using XcbClient::XcbClient;

    // Nothing when the owner refuses; throws when it does not answer within 10 s. An old-style
    // requestor names no property and reads the one the owner names.
    std::optional<Converted> convert(std::string_view selection, std::string_view target,
                                     bool without_property = false);
    std::vector<std::string> targets(std::string_view selection);
    std::optional<std::string> text(std::string_view selection, std::string_view target = "UTF8_STRING");

    // Asks for `target` and stops after the INCR announcement: never deletes the property.
    void request_and_abandon(std::string_view selection, std::string_view target);
    // Takes the selection with nothing behind it, as another application would.
    void take(std::string_view selection);
};

class ForeignOwner {
public:
    enum class Reply {
        Data,        // the bytes; above 64 KiB by INCR
        Refuse,      // property None
        Ignore,      // no answer at all
        StallIncr,   // announces INCR, sends one piece, then nothing more
        OneProperty, // all the bytes in one property, built by appends however large
    };
    struct Format {
        std::string target;
        Bytes bytes;
        Reply reply = Reply::Data;
    };

    // Owns `selection` once the constructor returns. A silent owner answers nothing, TARGETS included.
    ForeignOwner(const std::string& display, std::string selection, std::vector<Format> formats, bool silent = false);
    ~ForeignOwner();

private:
    void serve(std::stop_token stop);

    XcbClient client_;
    std::vector<Format> formats_;
    bool silent_;
    xcb_atom_t selection_;
    core::async::NamedThread thread_;
};

} // namespace ov::test
