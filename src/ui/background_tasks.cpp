#include "ui/background_tasks.h"

#include <QMetaObject>

namespace ergovant {

BackgroundTasks::BackgroundTasks() : context_(std::make_unique<QObject>()) {}

BackgroundTasks::~BackgroundTasks() {
    for (auto& [id, entry] : threads_) entry.second->cancel = true;
    join_all();
}

void BackgroundTasks::Task::post(std::function<void()> step) const {
    // The queued call goes to the owner's context, which outlives every thread (they are joined
    // before it goes); the receiver is looked at only there, on the window thread.
    QMetaObject::invokeMethod(
        owner_->context_.get(),
        [state = state_, step = std::move(step)] {
            if (state->receiver) step();
        },
        Qt::QueuedConnection);
}

BackgroundTasks::TaskId BackgroundTasks::start(QObject* receiver,
                                               std::function<std::function<void()>(const Task&)> work) {
    const TaskId id = ++next_id_;
    auto state = std::make_shared<Task::State>();
    state->receiver = receiver;
    QObject::connect(receiver, &QObject::destroyed, context_.get(), [state] { state->cancel = true; });
    std::thread thread([this, id, state, work = std::move(work)]() mutable {
        const Task task(this, state);
        std::function<void()> deliver = work(task);
        QMetaObject::invokeMethod(
            context_.get(),
            [this, id, state, deliver = std::move(deliver)]() mutable {
                finished(id);
                if (state->receiver) deliver();
            },
            Qt::QueuedConnection);
    });
    threads_.emplace(id, std::pair{std::move(thread), std::move(state)});
    return id;
}

void BackgroundTasks::finished(TaskId id) {
    const auto it = threads_.find(id);
    if (it == threads_.end()) return;  // joined by join_all already
    it->second.first.join();           // it has posted its result: only its return is left
    threads_.erase(it);
}

void BackgroundTasks::cancel(TaskId id) {
    const auto it = threads_.find(id);
    if (it != threads_.end()) it->second.second->cancel = true;
}

void BackgroundTasks::join_all() {
    for (auto& [id, entry] : threads_)
        if (entry.first.joinable()) entry.first.join();
    threads_.clear();
}

}  // namespace ergovant
