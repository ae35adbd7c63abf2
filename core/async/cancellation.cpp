#include "core/async/cancellation.hpp"

#include "core/async/detail/park.hpp"

#include <optional>

namespace ov::core::async {

CancellationRegistration::~CancellationRegistration() = default;

void CancellationRegistration::reset() noexcept
{
    callback_.reset();
}

CancellationRegistration CancellationToken::on_cancel(std::move_only_function<void()> listener) const
{
    return CancellationRegistration(std::make_unique<CancellationRegistration::Callback>(token_, std::move(listener)));
}

asio::awaitable<void> CancellationToken::cancelled() const
{
    // The token is copied into the frame: the task may outlive this object.
    return wait_cancelled(*this);
}

asio::awaitable<void> CancellationToken::wait_cancelled(CancellationToken token)
{
    struct Unit {};
    using Node = detail::ParkedPtr<Unit>;
    // Lives in this frame until the task resumes, so the wake-up listener is
    // unregistered whichever way the wait ends.
    std::optional<CancellationRegistration> registration;
    auto parked = detail::park<Unit>(
        [&](Node node) {
            registration.emplace(token.on_cancel([node] {
                if (node->claim())
                    node->finish({}, Unit{});
            }));
        },
        [](const Node&) {});
    co_await std::move(parked);
}

} // namespace ov::core::async
