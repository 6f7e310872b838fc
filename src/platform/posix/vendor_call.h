// A bounded call into a vendor library (NVIDIA's management library and
// the like): code that is not ours, that may block for ever in a driver or
// loop for as long as its figures say. Each call runs on a worker thread of
// the session while the caller waits for it until the session's deadline,
// with its own lock given up (caller_lock.h). A call that does not answer
// in time is given up: the session returns what it has, and the library
// is marked hung, never called again by this process (nor by a child
// forked while one of its calls was under way: the library's own locks may
// be held there by a thread that does not exist).
//
// The worker thread ends with the session (after the session's ending
// calls, within a bound of its own). One left in a hung call is detached:
// it owns only what it shares with no one (its task, on the heap) and
// calls nothing more of the library when the call returns, so it is safe
// to leave behind at exit.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/deadline.h"

namespace hostcaps::platform {

// What the process knows of one vendor library: one object per library,
// for the life of the process.
class VendorLibrary {
public:
    VendorLibrary() = default;
    ~VendorLibrary();
    VendorLibrary(const VendorLibrary&) = delete;
    VendorLibrary& operator=(const VendorLibrary&) = delete;

    // A call did not answer in time: the library is not called again.
    bool hung() const { return hung_.load(std::memory_order_acquire); }
    void MarkHung() { hung_.store(true, std::memory_order_release); }

    // Calls under way, for the fork handler.
    void CallStarted();
    void CallEnded() { busy_.fetch_sub(1, std::memory_order_acq_rel); }
    void AfterForkInChild();

private:
    std::atomic<bool> hung_{false};
    std::atomic<int> busy_{0};
    std::atomic<bool> registered_{false};
};

// The process's record of NVIDIA's management library.
VendorLibrary& NvmlLibraryRecord();

class VendorSession {
public:
    // Calls made by this session wait at most until the deadline.
    VendorSession(VendorLibrary& library, const Deadline& deadline, double endSeconds);
    // Ends the worker: the ending calls (AtEnd) run, waited on for the
    // session's end bound; when they do not end in time the library is
    // marked hung and the worker detached.
    ~VendorSession();
    VendorSession(const VendorSession&) = delete;
    VendorSession& operator=(const VendorSession&) = delete;

    // Whether a call can still be made: the library is not hung, the
    // deadline has not passed, no call of this session was given up.
    bool usable() const;

    // Runs fn() (which must capture by value: it may outlive the caller's
    // frame when it is given up) on the worker; its result, or nullopt when
    // the session is not usable, the worker could not start or the
    // deadline passed first (the library is then marked hung).
    template <typename Fn>
    auto Call(Fn fn) -> std::optional<std::invoke_result_t<Fn&>> {
        using Result = std::invoke_result_t<Fn&>;
        auto result = std::make_shared<std::optional<Result>>();
        if (!Run([result, fn]() mutable { result->emplace(fn()); })) return std::nullopt;
        return std::move(*result);
    }

    // The calls that end what the session started (a shutdown, an unload):
    // run on the worker when the session ends, unless a call was given up.
    void AtEnd(std::function<void()> fn);

    struct Channel;  // shared with the worker (vendor_call.cpp)

private:
    bool Run(std::function<void()> task);
    bool Start();

    VendorLibrary& library_;
    Deadline deadline_;
    double endSeconds_;
    std::shared_ptr<Channel> channel_;
    std::thread worker_;
    bool startFailed_ = false;
    bool abandoned_ = false;
};

}  // namespace hostcaps::platform
