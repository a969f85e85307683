#pragma once
// Work that the pages run off the window thread: reading a meter, loading the log, the database
// maintenance tasks.
//
// Thread rule: run(), cancel(), running() and join_all() are called on the window thread only.
// A task's work runs on a thread of its own and touches only what it was given by value (never a
// widget, never a page's members); what it hands back (its result, and any step it posts on the
// way) runs on the window thread, queued to the task's receiver, and is dropped when the receiver
// has been destroyed by then. Every thread started here is joined by join_all() or the destructor,
// so whoever owns this object can wait for all page workers at shutdown; a page that goes away
// earlier does not wait for its tasks, it only stops hearing from them.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace ergovant {

class BackgroundTasks {
public:
    using TaskId = std::uint64_t;

    // What the work of a task is given besides its own copies.
    class Task {
    public:
        // Set by cancel(): long work polls it and stops early.
        const std::atomic<bool>& cancel_flag() const;
        bool cancelled() const;
        // Runs step on the window thread while the receiver is still there (e.g. a progress figure).
        void post(std::function<void()> step) const;

    private:
        friend class BackgroundTasks;
        struct State;
        Task(BackgroundTasks* owner, std::shared_ptr<State> state)
            : owner_(owner), state_(std::move(state)) {}
        BackgroundTasks* owner_;
        std::shared_ptr<State> state_;
    };

    BackgroundTasks();
    // Cancels the tasks still running and joins their threads.
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs work(task) on a new thread and then deliver(result) on the window thread, unless the
    // receiver has gone meanwhile (a work without a result is delivered by deliver()). The receiver
    // going also cancels the task.
    // An exception that leaves work ends the program (as it would on any thread): work reports its
    // failures in its result.
    template <class Work, class Deliver>
    TaskId run(QObject* receiver, Work work, Deliver deliver);

    // Asks a task to stop: its work sees cancel_flag() set. Its result is still delivered (it may
    // say what was done before it stopped). An unknown or finished id is ignored.
    void cancel(TaskId id);
    // Tasks whose result has not been handed back yet (delivered or dropped).
    std::size_t running() const { return threads_.size(); }
    bool is_running(TaskId id) const { return threads_.count(id) != 0; }
    // Waits for every thread started so far. Results they post afterwards are still delivered by
    // the event loop, if it runs again and their receivers are still there.
    void join_all();

private:
    TaskId start(QObject* receiver, std::function<std::function<void()>(const Task&)> work);
    void finished(TaskId id);

    // Lives on the window thread: every hand-back is queued to it, so that the thread's bookkeeping
    // happens even when the receiver has gone.
    std::unique_ptr<QObject> context_;
    std::map<TaskId, std::pair<std::thread, std::shared_ptr<Task::State>>> threads_;
    TaskId next_id_ = 0;
};

struct BackgroundTasks::Task::State {
    std::atomic<bool> cancel{false};
    QPointer<QObject> receiver;  // read on the window thread only
};

inline const std::atomic<bool>& BackgroundTasks::Task::cancel_flag() const { return state_->cancel; }
inline bool BackgroundTasks::Task::cancelled() const { return state_->cancel.load(); }

template <class Work, class Deliver>
BackgroundTasks::TaskId BackgroundTasks::run(QObject* receiver, Work work, Deliver deliver) {
    return start(receiver,
                 [work = std::move(work),
                  deliver = std::move(deliver)](const Task& task) mutable -> std::function<void()> {
                     using Result = std::invoke_result_t<Work&, const Task&>;
                     if constexpr (std::is_void_v<Result>) {
                         work(task);
                         return [deliver = std::move(deliver)]() mutable { deliver(); };
                     } else {
                         return [deliver = std::move(deliver), result = work(task)]() mutable {
                             deliver(std::move(result));
                         };
                     }
                 });
}

}  // namespace ergovant
