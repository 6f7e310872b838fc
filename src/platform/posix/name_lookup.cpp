#include "platform/posix/name_lookup.h"

#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/posix/socket_io.h"

namespace hostcaps::platform {

namespace {

void Collect(const addrinfo* list, std::vector<SocketAddress>* out) {
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddress entry;
        entry.family = a->ai_family;
        std::memcpy(&entry.address, a->ai_addr, a->ai_addrlen);
        entry.length = a->ai_addrlen;
        out->push_back(entry);
    }
}

// getaddrinfo for stream sockets, its addresses appended to out; the
// resolver's status.
int LookUp(const std::string& host, const std::string& service, int family, int flags,
           std::vector<SocketAddress>* out) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* result = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    if (status != 0) return status;
    Collect(result, out);
    freeaddrinfo(result);
    return 0;
}

// One lookup in flight: its thread and every caller waiting for it share
// it. `ready` (an eventfd) turns readable, for good, when it finished.
struct Lookup {
    ~Lookup() {
        if (ready >= 0) close(ready);
    }
    int ready = -1;
    bool finished = false;  // under the registry's lock
    std::vector<SocketAddress> addresses;
};

// The lookups in flight by "host\0port". The lock is taken around fork, so
// that a child finds it free; the child has none of its parent's lookup
// threads, and forgets their lookups.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<Lookup>> inFlight;
};

Registry* g_registry = nullptr;

void RegistryBeforeFork() { g_registry->lock.lock(); }
void RegistryAfterForkParent() { g_registry->lock.unlock(); }
void RegistryAfterForkChild() {
    g_registry->inFlight.clear();
    g_registry->lock.unlock();
}

Registry& Lookups() {
    // Never destroyed: a lookup thread may finish while the process ends.
    static Registry* const registry = [] {
        auto* r = new Registry;
        g_registry = r;
        pthread_atfork(RegistryBeforeFork, RegistryAfterForkParent, RegistryAfterForkChild);
        return r;
    }();
    return *registry;
}

// Starts the lookup's thread, which takes no signals (they stay with the
// process's own threads, whose waits they interrupt). False when no thread
// can be had now.
bool StartLookupThread(const std::shared_ptr<Lookup>& lookup, const std::string& key, const std::string& host,
                       const std::string& service) {
    struct Work {
        std::shared_ptr<Lookup> lookup;
        std::string key, host, service;
    };
    std::unique_ptr<Work> work(new (std::nothrow) Work{lookup, key, host, service});
    if (!work) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            std::unique_ptr<Work> w(static_cast<Work*>(argument));
            std::vector<SocketAddress> collected;
            try {
                LookUp(w->host, w->service, AF_UNSPEC, AI_ADDRCONFIG, &collected);
            } catch (...) {
                collected.clear();
            }
            Registry& r = Lookups();
            {
                std::lock_guard<std::mutex> guard(r.lock);
                w->lookup->addresses = std::move(collected);
                w->lookup->finished = true;
                auto at = r.inFlight.find(w->key);
                if (at != r.inFlight.end() && at->second == w->lookup) r.inFlight.erase(at);
            }
            const std::uint64_t one = 1;
            while (write(w->lookup->ready, &one, sizeof one) < 0 && errno == EINTR) {}
            return nullptr;
        },
        work.get());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attributes);
    if (started != 0) return false;
    work.release();  // the thread's now
    return true;
}

// The lookup in flight for the name, or a new one with its thread started;
// null when neither can be had.
std::shared_ptr<Lookup> JoinOrStart(const std::string& host, const std::string& service) {
    std::string key = host;
    key.push_back('\0');
    key += service;
    Registry& r = Lookups();
    std::lock_guard<std::mutex> guard(r.lock);
    auto at = r.inFlight.find(key);
    if (at != r.inFlight.end()) return at->second;
    std::shared_ptr<Lookup> lookup = std::make_shared<Lookup>();
    lookup->ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->ready < 0) return nullptr;
    r.inFlight[key] = lookup;
    if (!StartLookupThread(lookup, key, host, service)) {
        r.inFlight.erase(key);
        return nullptr;
    }
    return lookup;
}

bool ResolveNumeric(const std::string& host, const std::string& service, int family, std::vector<SocketAddress>* out,
                    int* status) {
    *status = LookUp(host, service, family, AI_NUMERICHOST, out);
    return *status == 0;
}

}  // namespace

std::vector<SocketAddress> ResolveHost(const std::string& host, int port, bool numericIpv6, const Deadline& deadline) {
    std::vector<SocketAddress> addresses;
    const std::string service = std::to_string(port);
    int status = 0;
    if (host == "localhost") {
        // The loopback addresses, as every resolver gives them for the name,
        // without a lookup (this is what ":N" falls back to).
        ResolveNumeric("::1", service, AF_INET6, &addresses, &status);
        ResolveNumeric("127.0.0.1", service, AF_INET, &addresses, &status);
        return addresses;
    }
    if (ResolveNumeric(host, service, numericIpv6 ? AF_INET6 : AF_UNSPEC, &addresses, &status) || numericIpv6 ||
        status != EAI_NONAME)
        return addresses;

    std::shared_ptr<Lookup> lookup;
    try {
        lookup = JoinOrStart(host, service);
    } catch (const std::bad_alloc&) {
        return addresses;
    }
    if (!lookup || !WaitReadable(lookup->ready, deadline)) return addresses;
    std::lock_guard<std::mutex> guard(Lookups().lock);
    if (lookup->finished) addresses = lookup->addresses;
    return addresses;
}

int LookupsInFlight() {
    Registry& r = Lookups();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<int>(r.inFlight.size());
}

}  // namespace hostcaps::platform
