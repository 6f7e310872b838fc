#include "platform/caller_lock.h"

namespace hostcaps::platform {

namespace {
thread_local const CallerLock* t_lock = nullptr;
}  // namespace

CallerLockScope::CallerLockScope(const CallerLock* lock) : previous_(t_lock) { t_lock = lock; }

CallerLockScope::~CallerLockScope() { t_lock = previous_; }

CallerLockReleased::CallerLockReleased() : lock_(t_lock) {
    if (!lock_) return;
    t_lock = nullptr;  // released: nothing more to give up until it is back
    state_ = lock_->release();
}

CallerLockReleased::~CallerLockReleased() {
    if (!lock_) return;
    lock_->reacquire(state_);
    t_lock = lock_;
}

}  // namespace hostcaps::platform
