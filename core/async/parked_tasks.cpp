#include "core/async/detail/parked_tasks.hpp"

#include <utility>
#include <vector>

namespace ov::core::async::detail {

ParkedBase::~ParkedBase()
{
    if (list_)
        list_->remove(entry_);
}

void ParkedList::enrol(const std::shared_ptr<ParkedList>& list, const std::shared_ptr<ParkedBase>& node)
{
    {
        std::lock_guard lock(list->mutex_);
        if (!list->stopped_) {
            node->entry_ = list->nodes_.insert(list->nodes_.end(), node);
            node->list_ = list;
            return;
        }
    }
    node->abandon();
}

void ParkedList::remove(std::list<std::weak_ptr<ParkedBase>>::iterator entry) noexcept
{
    std::lock_guard lock(mutex_);
    nodes_.erase(entry);
}

void ParkedList::abandon_all() noexcept
{
    std::vector<std::shared_ptr<ParkedBase>> parked;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        parked.reserve(nodes_.size());
        for (const auto& entry : nodes_)
            if (auto node = entry.lock())
                parked.push_back(std::move(node));
    }
    // Outside the lock: destroying a task's frames releases the nodes it held.
    for (const auto& node : parked)
        node->abandon();
}

asio::execution_context::id ParkedTasks::id;

ParkedTasks::ParkedTasks(asio::execution_context& context)
    : asio::execution_context::service(context),
      list_(std::make_shared<ParkedList>())
{
}

std::shared_ptr<ParkedList> ParkedTasks::of(asio::execution_context& context)
{
    return asio::use_service<ParkedTasks>(context).list_;
}

void ParkedTasks::shutdown()
{
    list_->abandon_all();
}

} // namespace ov::core::async::detail
