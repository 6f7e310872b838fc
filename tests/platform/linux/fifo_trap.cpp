/*
 * Runs the call on its own thread and records whether it finished in time before the loop starts
 * to help, so a call that had to be freed still yields false.
 */
#include "platform/linux/fifo_trap.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace hostcaps::testing {

bool FinishesWithoutAWriter(const std::function<void()>& call, const std::vector<std::string>& fifos, double seconds) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread reader(std::move(task));
    const bool alone = done.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        for (const std::string& fifo : fifos) {
            // Non-blocking, as a plain write-only open would wait for a reader; without one this
            // fails at once.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }
    reader.join();
    return alone;
}

}  // namespace hostcaps::testing
