#pragma once

// The tasks parked on primitives, kept per execution context so that the
// context's end drops the ones never woken. A parked task's frames are owned by
// its node, the node by its primitive, and the primitive is often owned by
// those same frames: without this, a task still waiting when its runtime
// stops would never be destroyed.

#include <asio/execution_context.hpp>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace ov::core::async::detail {

class ParkedList;

// What every parked node shares: the claim that decides who finishes it, and its
// place in its context's list.
class ParkedBase {
public:
    ParkedBase() = default;
    ParkedBase(const ParkedBase&) = delete;
    ParkedBase& operator=(const ParkedBase&) = delete;
    virtual ~ParkedBase();

    // True for the first caller only.
    bool claim() noexcept { return !claimed_.exchange(true, std::memory_order_acq_rel); }

    // Destroys the parked task without resuming it, unless someone claimed it first.
    void abandon() noexcept
    {
        if (claim())
            drop();
    }

private:
    friend class ParkedList;

    // Destroys the completion that would have resumed the task.
    virtual void drop() noexcept = 0;

    std::atomic<bool> claimed_{false};
    std::shared_ptr<ParkedList> list_;
    std::list<std::weak_ptr<ParkedBase>>::iterator entry_;
};

class ParkedList {
public:
    // Lists `node` until it is destroyed; a node parked after the context
    // stopped can never run, so it is abandoned at once.
    static void enrol(const std::shared_ptr<ParkedList>& list, const std::shared_ptr<ParkedBase>& node);

    // Abandons every node still parked; later nodes are abandoned as they come.
    void abandon_all() noexcept;

private:
    friend class ParkedBase;
    void remove(std::list<std::weak_ptr<ParkedBase>>::iterator entry) noexcept;

    std::mutex mutex_;
    std::list<std::weak_ptr<ParkedBase>> nodes_;
    bool stopped_ = false;
};

// The context's list, as a service: the context's shutdown (its destructor,
// after its threads have ended) abandons what is still parked. The nodes keep
// the list itself, as they may outlive the context.
class ParkedTasks : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit ParkedTasks(asio::execution_context& context);

    static std::shared_ptr<ParkedList> of(asio::execution_context& context);

private:
    void shutdown() override;

    std::shared_ptr<ParkedList> list_;
};

} // namespace ov::core::async::detail
