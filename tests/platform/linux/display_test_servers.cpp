/*
 * Starts display servers for tests and takes them down again, some as child processes and some as
 * threads of the test itself. A child is forked, then waited for until it reports its display
 * number or accepts a connection, and is signalled and reaped at the end. The in-process servers
 * share one pattern: a poll loop watches the listener and a stop pipe, and is joined before its
 * descriptors are closed. The proxy relays one session at a time under a plan it takes once, and
 * keeps the bytes sent each way. The two message functions cut those recorded bytes into spans, so
 * that a test can choose an offset for its next plan.
 */
#include "display_test_servers.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace hostcaps::testing {

namespace {

constexpr const char* kXvfbPath = "/usr/bin/Xvfb";
constexpr const char* kWestonPath = "/usr/bin/weston";

// Called in the child between fork and exec, so that a server's output stays out of the test's
// own.
void RedirectToDevNull() {
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
}

// Asks with SIGTERM, polls for about 5 seconds (500 waits of 10 ms), then kills. The child is
// reaped either way, and *pid becomes -1 so that a second call, such as Stop followed by the
// destructor, does nothing. The first check also matters because kill with 0 or -1 would signal a
// whole group of processes.
void EndChild(pid_t* pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(*pid, nullptr, WNOHANG) == *pid) {
            *pid = -1;
            return;
        }
        usleep(10000);
    }
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

// The path has to fit sun_path with its final zero; a longer one is cut.
sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    return address;
}

int ListenUnix(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = UnixAddress(path);
    // A socket file left by an earlier run would make bind fail even with nobody listening on it.
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ConnectUnixBlocking(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address = UnixAddress(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A send may take only part of the data, so the rest is sent in further rounds. MSG_NOSIGNAL turns
// a write to a closed peer into an error, where SIGPIPE could end the test process.
bool SendAllBlocking(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copied with memcpy because the offset may be unaligned. The value is read in this machine's byte
// order, and the caller checks that the bytes are there.
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Size of the next server message starting at `at`, or 0 when its header
// is not all there.
std::size_t NextServerMessage(const std::vector<std::uint8_t>& b, std::size_t at, bool setup) {
    // The set-up reply has 8 bytes of header and, at byte 6, the length of the rest in 4-byte
    // units: a value of 100 gives 8 + 400 = 408 bytes.
    if (setup) return b.size() - at < 8 ? 0 : 8 + 4 * static_cast<std::size_t>(Get16(b, at + 6));
    if (b.size() - at < 32) return 0;
    const std::uint8_t type = b[at];
    // Replies (1) and generic events (35) may run past 32 bytes and carry the extra length in
    // 4-byte units at byte 4. The mask drops the bit that marks an event sent by another client.
    // Errors and other events are exactly 32 bytes.
    if (type == 1 || (type & 0x7F) == 35) return 32 + 4 * static_cast<std::size_t>(Get32(b, at + 4));
    return 32;
}

}  // namespace

bool Xvfb::Installed() { return access(kXvfbPath, X_OK) == 0; }

// With -displayfd the server picks a free number itself and writes it to that descriptor once it
// is ready. When it fails to start, number_ stays -1 and running() is false.
Xvfb::Xvfb(std::vector<std::string> screens, std::vector<std::string> extra) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> words = {"Xvfb", "-displayfd", "3"};
    for (std::size_t i = 0; i < screens.size(); ++i) {
        words.push_back("-screen");
        words.push_back(std::to_string(i));
        words.push_back(screens[i]);
    }
    words.insert(words.end(), {"-noreset", "-nolisten", "tcp"});
    words.insert(words.end(), extra.begin(), extra.end());
    // The pointers lead into words, which must not change from here to the exec. All of it is
    // built before the fork to leave the child little to do.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        RedirectToDevNull();
        dup2(fds[1], 3);
        // When the pipe's write end is already 3, dup2 does nothing and leaves the flag set, and
        // the exec would close the descriptor.
        fcntl(3, F_SETFD, 0);  // without close-on-exec
        execv(kXvfbPath, argv.data());
        // Not exit, which would run the test process's exit handlers in the child.
        _exit(127);
    }
    // With the parent's copy closed, a child that dies gives end of file at once, not a wait for
    // the timeout.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 seconds apply to each byte, not to the whole number.
    while (pid_ > 0 && poll(&p, 1, 15000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) number_ = std::atoi(number.c_str());
}

Xvfb::~Xvfb() { Stop(); }

void Xvfb::Stop() { EndChild(&pid_); }

// Tries each number from 300 to 899 once, starting at one derived from the process id so that
// parallel tests seldom compete. Process 1234 starts at 300 + 234 = 534, goes up to 899 and wraps
// to 300.
DisplayNumber::DisplayNumber() {
    mkdir("/tmp/.X11-unix", 01777);
    const int start = 300 + static_cast<int>(getpid() % 500);
    for (int i = 0; i < 600; ++i) {
        if (Hold(300 + (start - 300 + i) % 600)) return;
    }
}

DisplayNumber::DisplayNumber(int wanted) {
    mkdir("/tmp/.X11-unix", 01777);
    Hold(wanted);
}

bool DisplayNumber::Hold(int n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string socketFile = "/tmp/.X11-unix/X" + std::to_string(n);
    if (n < 0 || access(socketFile.c_str(), F_OK) == 0) return false;
    // O_EXCL makes the creation atomic: of two processes trying the same number, only one gets it.
    const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) return false;
    char text[16];
    // X servers write their process id in this form and test whether that process lives, so the
    // lock counts as held while the test runs.
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
    if (write(fd, text, static_cast<std::size_t>(length)) != length) {}
    close(fd);
    // Set only once the lock exists, so the destructor removes no file of another owner.
    number_ = n;
    return true;
}

DisplayNumber::~DisplayNumber() {
    if (number_ < 0) return;
    // The socket goes first, while the lock still keeps others off the number.
    unlink(socketPath().c_str());
    unlink(("/tmp/.X" + std::to_string(number_) + "-lock").c_str());
}

// A negative listener starts no thread, so callers can pass on a failed listen unchecked.
// listener_ and the pipe are set before the thread that reads them exists.
void ListenerThread::Start(int listener, std::function<void()> serve) {
    listener_ = listener;
    if (listener_ >= 0 && pipe2(stop_, O_CLOEXEC) == 0) thread_ = std::thread(std::move(serve));
}

void ListenerThread::Stop() {
    if (thread_.joinable()) {
        // The byte is left unread in the pipe, which therefore stays readable: a nested loop such
        // as the proxy's Relay sees it, and so does the Run it returns to.
        if (write(stop_[1], "x", 1) != 1) {}
        // Joined before the closing below, so the thread cannot poll a number that has been closed
        // and reused.
        thread_.join();
    }
    for (int& fd : stop_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

SilentServer::SilentServer(Transport transport) : transport_(transport) {
    if (number_.number() < 0) return;
    int listener = -1;
    if (transport == Transport::kUnix) {
        listener = ListenUnix(number_.socketPath());
    } else {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // Lets the port be bound again while old connections on it linger in TIME_WAIT.
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(6000 + number_.number()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0) {
            close(listener);
            listener = -1;
        }
    }
    server_.Start(listener, [this] { Run(); });
}

SilentServer::SilentServer(std::string path) : transport_(Transport::kUnix), path_(std::move(path)) {
    server_.Start(ListenUnix(path_), [this] { Run(); });
}

SilentServer::~SilentServer() {
    server_.Stop();
    if (!path_.empty()) unlink(path_.c_str());
}

std::string SilentServer::name() const {
    const std::string n = std::to_string(number_.number());
    return transport_ == Transport::kUnix ? ":" + n : "127.0.0.1:" + n;
}

void SilentServer::Run() {
    // Kept open so that a client meets silence and not an end of file.
    std::vector<int> held;
    for (;;) {
        pollfd p[2] = {{server_.listener(), POLLIN, 0}, {server_.stopFd(), POLLIN, 0}};
        // After EINTR the revents are still the zeros set above, so the loop simply polls again.
        if (poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[1].revents) break;
        if (p[0].revents & POLLIN) {
            const int fd = accept4(server_.listener(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                held.push_back(fd);
                ++accepted_;
            }
        }
    }
    for (int fd : held) close(fd);
}

XProxy::XProxy(std::string targetSocket) : target_(std::move(targetSocket)) {
    if (number_.number() < 0) return;
    server_.Start(ListenUnix(number_.socketPath()), [this] { Run(); });
}

XProxy::~XProxy() { server_.Stop(); }

// Takes effect at the next accepted connection; a session already running keeps the plan it took.
void XProxy::SetPlan(ProxyPlan plan) {
    std::lock_guard<std::mutex> guard(lock_);
    plan_ = std::move(plan);
}

XProxy::Session XProxy::LastSession() {
    std::lock_guard<std::mutex> guard(lock_);
    return last_;
}

void XProxy::Run() {
    for (;;) {
        pollfd p[2] = {{server_.listener(), POLLIN, 0}, {server_.stopFd(), POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR) return;
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        const int client = accept4(server_.listener(), nullptr, nullptr, SOCK_CLOEXEC);
        // Runs on this same thread, so a further client waits in the listen queue until the
        // session ends.
        if (client >= 0) Relay(client);
    }
}

void XProxy::Relay(int client) {
    ProxyPlan plan;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Taken out and reset, so a plan serves one session and the next is passed on unchanged.
        // The lock is not held while relaying.
        plan = std::move(plan_);
        plan_ = ProxyPlan{};
    }
    // If this fails, the loop below is skipped: the client is closed and an empty session is
    // counted.
    int server = ConnectUnixBlocking(target_);
    Session session;
    std::vector<std::uint8_t> fromServer;  // not yet parsed into messages
    std::size_t parsed = 0, messages = 0;
    bool stalled[2] = {false, false};
    // Starts from the same value in each session, so the noise is repeatable.
    std::uint32_t noise = 0x9E3779B9u;
    const int sideToServer = 0, sideToClient = 1;
    // The offset at which the plan acts on that side, or the largest size_t when it has none
    // there.
    auto limit = [&](int side) -> std::size_t {
        const bool planned =
            plan.action != ProxyPlan::Action::kNone &&
            plan.side == (side == sideToServer ? ProxyPlan::Side::kToServer : ProxyPlan::Side::kToClient);
        return planned ? plan.at : static_cast<std::size_t>(-1);
    };
    // Sends what may go one way; false when the session is to end.
    auto pass = [&](int side, const std::uint8_t* data, std::size_t size) -> bool {
        std::vector<std::uint8_t>& record = side == sideToServer ? session.toServer : session.toClient;
        const int to = side == sideToServer ? server : client;
        // Once stalled, data is still read from the sender but dropped, and the record ends at
        // plan.at.
        if (stalled[side]) return true;
        const std::size_t room = limit(side) - record.size();
        const bool planned = limit(side) != static_cast<std::size_t>(-1);
        if (planned && plan.action == ProxyPlan::Action::kGarbage) {
            std::vector<std::uint8_t> out(data, data + size);
            for (std::size_t i = 0; i < out.size(); ++i) {
                // Bytes before plan.at go through unchanged. With at = 100, 90 bytes recorded and
                // 32 arriving, the first 10 are kept and 22 replaced.
                if (record.size() + i < plan.at) continue;
                noise = noise * 1664525u + 1013904223u;
                out[i] = static_cast<std::uint8_t>(noise >> 24);
            }
            record.insert(record.end(), out.begin(), out.end());
            return SendAllBlocking(to, out.data(), out.size());
        }
        // With at = 100 and 90 bytes recorded, a chunk of 32 has room for 10: those are sent and
        // recorded, then the session closes or stalls.
        const std::size_t now = size <= room ? size : room;
        record.insert(record.end(), data, data + now);
        if (now > 0 && !SendAllBlocking(to, data, now)) return false;
        // A chunk that ends exactly at the limit returns here, so the plan acts when a further
        // byte comes.
        if (now == size) return true;
        if (plan.action == ProxyPlan::Action::kClose) return false;
        stalled[side] = true;  // kStall
        return true;
    };
    bool open = server >= 0;
    std::uint8_t buffer[65536];
    while (open) {
        pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {server_.stopFd(), POLLIN, 0}};
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[2].revents) break;
        if (p[0].revents) {
            const ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0 || !pass(sideToServer, buffer, static_cast<std::size_t>(n))) open = false;
        }
        if (open && p[1].revents) {
            const ssize_t n = recv(server, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
            } else {
                // Server bytes are held until a message is whole, because rewrite needs all of it
                // and one recv may end in the middle.
                fromServer.insert(fromServer.end(), buffer, buffer + n);
                for (;;) {
                    const std::size_t size = NextServerMessage(fromServer, parsed, messages == 0);
                    if (size == 0 || fromServer.size() - parsed < size) break;
                    std::vector<std::uint8_t> message(fromServer.begin() + static_cast<std::ptrdiff_t>(parsed),
                                                      fromServer.begin() + static_cast<std::ptrdiff_t>(parsed + size));
                    if (plan.rewrite) plan.rewrite(messages, &message);
                    // Advances by the size as received. A rewrite may change the length, and
                    // plan.at counts the bytes after it.
                    parsed += size;
                    ++messages;
                    if (!pass(sideToClient, message.data(), message.size())) {
                        open = false;
                        break;
                    }
                }
            }
        }
    }
    close(client);
    if (server >= 0) close(server);
    std::lock_guard<std::mutex> guard(lock_);
    // Stored before the count goes up, so a test that waits for sessions() to grow then reads the
    // finished session.
    last_ = std::move(session);
    ++sessions_;
}

std::vector<Span> ClientMessages(const std::vector<std::uint8_t>& b) {
    std::vector<Span> spans;
    if (b.size() < 12) return spans;
    // The set-up request is 12 bytes plus the authorization name and data, each padded to a
    // multiple of 4: lengths of 18 and 16 give 12 + 20 + 16 = 48.
    const std::size_t setup = 12 + ((Get16(b, 6) + 3u) & ~3u) + ((Get16(b, 8) + 3u) & ~3u);
    spans.push_back({0, setup});
    for (std::size_t at = setup; at + 4 <= b.size();) {
        const std::size_t size = 4 * static_cast<std::size_t>(Get16(b, at + 2));
        // The length counts 4-byte units and includes the header. Zero would keep the walk in
        // place, so it ends there, as it does at a request cut short.
        if (size == 0 || at + size > b.size()) break;
        spans.push_back({at, size});
        at += size;
    }
    return spans;
}

std::vector<Span> ServerMessages(const std::vector<std::uint8_t>& b) {
    std::vector<Span> spans;
    for (std::size_t at = 0; at < b.size();) {
        // No spans yet means that the set-up reply comes first, the same rule as messages == 0 in
        // Relay. An incomplete last message is left out.
        const std::size_t size = NextServerMessage(b, at, spans.empty());
        if (size == 0 || at + size > b.size()) break;
        spans.push_back({at, size});
        at += size;
    }
    return spans;
}

bool Weston::Installed() { return access(kWestonPath, X_OK) == 0; }

Weston::Weston(int width, int height) {
    char folder[] = "/tmp/hostcaps-weston-XXXXXX";
    if (!mkdtemp(folder)) return;
    runtimeDir_ = folder;
    socket_ = "hostcaps-" + std::to_string(width) + "x" + std::to_string(height);
    const std::string widthArg = "--width=" + std::to_string(width);
    const std::string heightArg = "--height=" + std::to_string(height);
    const std::string socketArg = "--socket=" + socket_;
    pid_ = fork();
    if (pid_ == 0) {
        RedirectToDevNull();
        // The test's own session must not reach weston, which might otherwise use the display it
        // was started from.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("WAYLAND_SOCKET");
        setenv("XDG_RUNTIME_DIR", folder, 1);
        execl(kWestonPath, "weston", "--backend=headless-backend.so", widthArg.c_str(), heightArg.c_str(),
              socketArg.c_str(), "--shell=fullscreen-shell.so", "--no-config", "--idle-time=0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string path = runtimeDir_ + "/" + socket_;
    // Waits about 10 seconds at most. A connection that succeeds shows that weston is listening,
    // which the socket file alone would not.
    for (int i = 0; i < 1000 && pid_ > 0; ++i) {
        const int fd = ConnectUnixBlocking(path);
        if (fd >= 0) {
            close(fd);
            ready_ = true;
            break;
        }
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            // Already reaped by the waitpid above, so the destructor must not signal a number that
            // may since belong to another process.
            pid_ = -1;
            break;
        }
        usleep(10000);
    }
}

Weston::~Weston() {
    // Ended first, so that it adds no files while the folder is emptied; rmdir works only on an
    // empty one.
    EndChild(&pid_);
    if (!runtimeDir_.empty()) {
        if (DIR* d = opendir(runtimeDir_.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((runtimeDir_ + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(runtimeDir_.c_str());
    }
}

// The count includes the descriptor opendir itself uses. Two snapshots both include it, so
// comparing them is unaffected.
Footprint::Footprint() {
    descriptors = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++descriptors;
        closedir(d);
    }
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        // A file mapped in several segments counts once, and mappings without a path, such as the
        // heap, are skipped.
        if (slash != std::string::npos) mapped.insert(line.substr(slash));
    }
}

// Matches the fragment anywhere in a line, so part of a library's file name is enough.
bool Mapped(const char* fragment) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

}  // namespace hostcaps::testing
