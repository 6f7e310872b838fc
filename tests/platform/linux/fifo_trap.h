// Runs a reader over a tree with FIFOs where attribute files should be, and
// tells whether it finished on its own. A reader that blocks in open() or
// read() on one is let go after the wait (each FIFO is opened for writing and
// closed again, which ends its open() and gives its read() an end of file),
// so that a failing test fails instead of hanging.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hostcaps::testing {

// True when call returned within seconds without help.
bool FinishesWithoutAWriter(const std::function<void()>& call, const std::vector<std::string>& fifos,
                            double seconds = 5.0);

}  // namespace hostcaps::testing
