#pragma once

// A stand-in for the system refusing a new thread, for tests of what a part
// does when one of its threads cannot start. While a refusal lives, starting a
// named thread of that name fails as the system's refusal does: the start
// throws std::system_error (std::errc::resource_unavailable_try_again), and
// `try_start` gives that code.
//
//     RefusedThreadStart refused("ov-correction");
//     CorrectionService service(parts);   // runs without its observer

#include <string>
#include <string_view>

namespace ov::core::async {

class RefusedThreadStart {
public:
    explicit RefusedThreadStart(std::string name);
    ~RefusedThreadStart();
    RefusedThreadStart(const RefusedThreadStart&) = delete;
    RefusedThreadStart& operator=(const RefusedThreadStart&) = delete;

private:
    std::string name_;
};

// Whether a refusal stands for threads named `name`.
bool thread_start_refused(std::string_view name);

} // namespace ov::core::async
