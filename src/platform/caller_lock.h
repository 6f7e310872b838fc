// The lock the caller of a call holds over it (for the binding, the
// interpreter lock of the entries that keep it), given up while the call
// waits on another thread and taken back before it goes on. The hooks are
// the calling thread's own, installed for one call by the code that knows
// the lock is held; without them a wait gives nothing up.
#pragma once

namespace hostcaps::platform {

struct CallerLock {
    void* (*release)();              // gives the lock up; what reacquire takes
    void (*reacquire)(void* state);  // takes it back
};

// Installs the hooks for the calling thread for the life of the scope (the
// previous ones again after it). Null: none.
class CallerLockScope {
public:
    explicit CallerLockScope(const CallerLock* lock);
    ~CallerLockScope();
    CallerLockScope(const CallerLockScope&) = delete;
    CallerLockScope& operator=(const CallerLockScope&) = delete;

private:
    const CallerLock* previous_;
};

// Gives up the calling thread's lock, where a scope installed one, for the
// life of this scope; a scope inside it gives up nothing more.
class CallerLockReleased {
public:
    CallerLockReleased();
    ~CallerLockReleased();
    CallerLockReleased(const CallerLockReleased&) = delete;
    CallerLockReleased& operator=(const CallerLockReleased&) = delete;

private:
    const CallerLock* lock_;
    void* state_ = nullptr;
};

}  // namespace hostcaps::platform
