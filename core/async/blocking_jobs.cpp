/*
 * Counts jobs by ticket lifetime: enter() adds one, the ticket's destructor takes it off and wakes
 * close(), which sleeps until the count is low enough.
 */
#include "core/async/blocking_jobs.hpp"

namespace ov::core::async {
namespace {

thread_local const void* current_jobs = nullptr;

} // namespace

BlockingJobs::Ticket::~Ticket()
{
    {
        std::lock_guard lock(state->mutex);
        --state->running;
    }
    state->ended.notify_all();
}

BlockingJobs::CurrentJob::CurrentJob(const std::shared_ptr<State>& state)
    : previous(static_cast<const State*>(current_jobs))
{
    current_jobs = state.get();
}

BlockingJobs::CurrentJob::~CurrentJob()
{
    current_jobs = previous;
}

std::shared_ptr<BlockingJobs::Ticket> BlockingJobs::enter()
{
    {
        std::lock_guard lock(state_->mutex);
        // Checked under the same lock as the increment, so close() either counts this job or turns
        // it away.
        if (state_->closed)
            return nullptr;
        ++state_->running;
    }
    return std::make_shared<Ticket>(state_);
}

void BlockingJobs::close()
{
    // The job calling this still holds its own ticket.
    const std::size_t own = current_jobs == state_.get() ? 1 : 0;
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    // Called from inside a job with three running, own is 1 and the wait ends when running falls
    // to 1.
    state_->ended.wait(lock, [&] { return state_->running <= own; });
}

std::size_t BlockingJobs::running() const
{
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

} // namespace ov::core::async
