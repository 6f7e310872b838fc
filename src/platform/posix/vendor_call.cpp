#include "platform/posix/vendor_call.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/caller_lock.h"

namespace hostcaps::platform {

namespace {

// The libraries whose calls a fork must know of; a few, each a process
// object (or a test's, which leaves the list when it ends).
constexpr int kMaxLibraries = 16;
std::atomic<VendorLibrary*> g_libraries[kMaxLibraries];

void ChildAfterFork() {
    for (std::atomic<VendorLibrary*>& slot : g_libraries)
        if (VendorLibrary* library = slot.load(std::memory_order_acquire)) library->AfterForkInChild();
}

void RegisterForkHandler() {
    static const bool registered = [] { return pthread_atfork(nullptr, nullptr, &ChildAfterFork) == 0; }();
    (void)registered;
}

std::chrono::steady_clock::time_point TimeOf(const Deadline& deadline) {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline.nanoseconds()));
}

}  // namespace

void VendorLibrary::CallStarted() {
    if (!registered_.exchange(true, std::memory_order_acq_rel)) {
        RegisterForkHandler();
        for (std::atomic<VendorLibrary*>& slot : g_libraries) {
            VendorLibrary* empty = nullptr;
            if (slot.compare_exchange_strong(empty, this, std::memory_order_acq_rel)) break;
        }
    }
    busy_.fetch_add(1, std::memory_order_acq_rel);
}

void VendorLibrary::AfterForkInChild() {
    // The thread in the call is not in the child; what it holds of the
    // library's own state stays held.
    if (busy_.exchange(0, std::memory_order_acq_rel) > 0) MarkHung();
}

VendorLibrary::~VendorLibrary() {
    if (!registered_.load(std::memory_order_acquire)) return;
    for (std::atomic<VendorLibrary*>& slot : g_libraries) {
        VendorLibrary* self = this;
        slot.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    }
}

VendorLibrary& NvmlLibraryRecord() {
    static VendorLibrary* const record =
        new VendorLibrary;  // never destroyed: a parked worker may outlive exit's destructors
    return *record;
}

// What the session and its worker share; the worker holds it to its end,
// so a worker left in a hung call never touches the session's frame.
struct VendorSession::Channel {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> task;
    bool pending = false;    // task waits for the worker
    bool done = false;       // the last task returned
    bool stop = false;       // the session ended
    bool skipEnd = false;    // end without the ending calls
    bool abandoned = false;  // a call was given up: nothing more after it
    bool exited = false;
    std::function<void()> atEnd;
};

namespace {

void WorkerMain(std::shared_ptr<VendorSession::Channel> c) {
    std::unique_lock<std::mutex> lock(c->mutex);
    for (;;) {
        c->wake.wait(lock, [&] { return c->pending || c->stop; });
        if (c->pending) {
            std::function<void()> task = std::move(c->task);
            c->pending = false;
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            c->done = true;
            c->wake.notify_all();
            if (c->abandoned) break;
            continue;
        }
        if (!c->skipEnd && !c->abandoned && c->atEnd) {
            std::function<void()> end = std::move(c->atEnd);
            lock.unlock();
            end();
            end = nullptr;
            lock.lock();
        }
        break;
    }
    c->atEnd = nullptr;
    c->exited = true;
    c->wake.notify_all();
}

}  // namespace

VendorSession::VendorSession(VendorLibrary& library, const Deadline& deadline, double endSeconds)
    : library_(library), deadline_(deadline), endSeconds_(endSeconds) {}

bool VendorSession::usable() const { return !abandoned_ && !startFailed_ && !library_.hung() && !deadline_.Expired(); }

bool VendorSession::Start() {
    if (worker_.joinable()) return true;
    if (startFailed_) return false;
    try {
        channel_ = std::make_shared<Channel>();
        // The worker takes no signal: they are the caller's threads' to
        // handle, and a library's wait should not end early in EINTR.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        try {
            worker_ = std::thread(WorkerMain, channel_);
        } catch (...) {
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
            throw;
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    } catch (const std::exception&) {
        channel_.reset();
        startFailed_ = true;
        return false;
    }
    return true;
}

bool VendorSession::Run(std::function<void()> task) {
    if (!usable() || !Start()) return false;
    library_.CallStarted();
    bool answered = false;
    {
        CallerLockReleased released;
        std::unique_lock<std::mutex> lock(channel_->mutex);
        channel_->task = std::move(task);
        channel_->pending = true;
        channel_->done = false;
        channel_->wake.notify_all();
        answered = channel_->wake.wait_until(lock, TimeOf(deadline_), [&] { return channel_->done; });
        if (!answered) channel_->abandoned = true;
    }
    library_.CallEnded();
    if (!answered) {
        abandoned_ = true;
        library_.MarkHung();
    }
    return answered;
}

void VendorSession::AtEnd(std::function<void()> fn) {
    if (!Start()) return;
    std::lock_guard<std::mutex> lock(channel_->mutex);
    channel_->atEnd = std::move(fn);
}

VendorSession::~VendorSession() {
    if (!worker_.joinable()) return;
    bool ended = false;
    library_.CallStarted();
    {
        CallerLockReleased released;
        std::unique_lock<std::mutex> lock(channel_->mutex);
        channel_->stop = true;
        channel_->skipEnd = library_.hung();
        channel_->wake.notify_all();
        if (!abandoned_) {
            const Deadline end = Deadline::After(endSeconds_);
            ended = channel_->wake.wait_until(lock, TimeOf(end), [&] { return channel_->exited; });
            if (!ended) channel_->abandoned = true;
        }
    }
    library_.CallEnded();
    if (ended) {
        worker_.join();
        return;
    }
    if (!abandoned_) library_.MarkHung();
    worker_.detach();
}

}  // namespace hostcaps::platform
