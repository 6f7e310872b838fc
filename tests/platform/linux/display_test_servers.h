// Servers for the display stand-in tests: Xvfb and weston of the test's
// own, a proxy in front of Xvfb that cuts, stalls or rewrites the session
// at a chosen byte, and servers that accept connections and never answer.
// Every one ends (and removes its sockets and lock files) with its object.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hostcaps::testing {

// An Xvfb server on a free display number of its own choosing.
class Xvfb {
public:
    // screens: one geometry each ("1024x768x24"); extra: more arguments.
    explicit Xvfb(std::vector<std::string> screens, std::vector<std::string> extra = {});
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    void Stop();
    bool running() const { return pid_ > 0 && number_ >= 0; }
    int number() const { return number_; }
    std::string name() const { return ":" + std::to_string(number_); }
    std::string socketPath() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }
    static bool Installed();

private:
    pid_t pid_ = -1;
    int number_ = -1;
};

// A display number held with the X servers' lock file (/tmp/.X<N>-lock),
// so that no Xvfb takes it while a test server listens there.
class DisplayNumber {
public:
    DisplayNumber();
    // That number, when it is free; number() is -1 when it is not.
    explicit DisplayNumber(int wanted);
    ~DisplayNumber();
    DisplayNumber(const DisplayNumber&) = delete;
    DisplayNumber& operator=(const DisplayNumber&) = delete;
    int number() const { return number_; }
    std::string socketPath() const { return "/tmp/.X11-unix/X" + std::to_string(number_); }

private:
    bool Hold(int n);
    int number_ = -1;
};

// A listening socket served by a thread of its own until the owner stops it:
// the stop pipe's read end wakes the thread's poll.
class ListenerThread {
public:
    ListenerThread() = default;
    ~ListenerThread() { Stop(); }
    ListenerThread(const ListenerThread&) = delete;
    ListenerThread& operator=(const ListenerThread&) = delete;
    // Takes the listener (closed by Stop); runs serve on the thread.
    void Start(int listener, std::function<void()> serve);
    // Wakes and joins the thread, then closes the listener and the pipe. The
    // owner calls it first in its destructor, before the members serve uses.
    void Stop();
    int listener() const { return listener_; }
    int stopFd() const { return stop_[0]; }

private:
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// Listens on the file socket of a display number of its own, or on TCP
// 127.0.0.1:6000+N, accepts every connection and never answers; the
// connections stay open until the server ends.
class SilentServer {
public:
    enum class Transport { kUnix, kTcp };
    explicit SilentServer(Transport transport);
    // On a socket file at that path instead (removed at the end).
    explicit SilentServer(std::string path);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    bool listening() const { return server_.listener() >= 0; }
    std::string name() const;  // ":N" or "127.0.0.1:N"
    int accepted() const { return accepted_.load(); }

private:
    void Run();
    Transport transport_;
    DisplayNumber number_;
    std::string path_;
    std::atomic<int> accepted_{0};
    ListenerThread server_;
};

// What the proxy does to the next session.
struct ProxyPlan {
    enum class Side { kToServer, kToClient };
    enum class Action {
        kNone,
        kClose,    // both sockets closed once `at` bytes went that way
        kStall,    // nothing more goes that way; the sockets stay open
        kGarbage,  // from `at` on, the bytes that way are replaced by noise
    };
    Side side = Side::kToClient;
    std::size_t at = 0;
    Action action = Action::kNone;
    // Rewrites a message of the server's before it goes on (index 0: the
    // set-up reply, then each reply, event or error).
    std::function<void(std::size_t index, std::vector<std::uint8_t>* message)> rewrite;
};

// A proxy on a display number of its own, in front of an X server's unix
// socket. One session at a time, each with the plan set before it.
class XProxy {
public:
    explicit XProxy(std::string targetSocket);
    ~XProxy();
    XProxy(const XProxy&) = delete;
    XProxy& operator=(const XProxy&) = delete;
    bool listening() const { return server_.listener() >= 0; }
    std::string name() const { return ":" + std::to_string(number_.number()); }
    void SetPlan(ProxyPlan plan);
    struct Session {
        std::vector<std::uint8_t> toServer, toClient;  // as they went through
    };
    // The last session that ended.
    Session LastSession();
    int sessions() const { return sessions_.load(); }

private:
    void Run();
    void Relay(int client);
    std::string target_;
    DisplayNumber number_;
    std::mutex lock_;
    ProxyPlan plan_;
    Session last_;
    std::atomic<int> sessions_{0};
    ListenerThread server_;
};

// Offsets and sizes of the messages in each direction of an X session.
struct Span {
    std::size_t offset, size;
};
std::vector<Span> ClientMessages(const std::vector<std::uint8_t>& toServer);
std::vector<Span> ServerMessages(const std::vector<std::uint8_t>& toClient);

// A headless weston of the test's own, in a runtime folder of its own.
class Weston {
public:
    Weston(int width, int height);
    ~Weston();
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;
    bool running() const { return ready_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    const std::string& socketName() const { return socket_; }
    static bool Installed();

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string runtimeDir_;
    std::string socket_;
};

// What a call may leave in the process: open descriptors and mapped files.
struct Footprint {
    Footprint();
    int descriptors;
    std::set<std::string> mapped;
};
bool Mapped(const char* fragment);

}  // namespace hostcaps::testing
