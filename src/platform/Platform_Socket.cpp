/*
 * Wraps POSIX TCP sockets behind 32-bit handles for listening, accepting, connecting with a
 * deadline, sending, receiving, polling and epoll wait sets. Bytes the kernel cannot take at once
 * are kept in a per-descriptor backlog in sharded tables: Send appends behind any earlier backlog,
 * Queue only appends, Flush drains, Poll asks for writability only while a backlog exists, and
 * Close drops it before closing. Listen, ConnectFrom, ConnectStart and AddressText take IPv4
 * addresses with the first octet in the lowest byte, while Accept and PeerAddress report them in
 * host order with the first octet highest.
 */
#include "Platform_Socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

// Bytes the kernel did not take yet, per descriptor. Sockets may be used from several threads
// (a server beside its clients, server queries), so the table is split into shards, each with
// its own lock. Below kShards descriptors every socket has a shard of its own, so threads
// working on different sockets never wait for each other (a send holds the lock during the
// system call); shards sit on their own cache lines.
struct alignas(64) BacklogShard {
    std::mutex lock;
    std::unordered_map<int, std::vector<uint8_t>> queues;
};
// A descriptor's shard is its number modulo kShards, so descriptors 5 and 1029 share shard 5 and
// its lock.
constexpr int kShards = 1024;
BacklogShard shards[kShards];
BacklogShard& ShardOf(int fd) {
    return shards[static_cast<unsigned>(fd) % kShards];
}

// Handle 0 means no socket, and handle n is descriptor n-1, so descriptor 0 becomes handle 1 and
// stays distinct from failure.
int Fd(uint32_t handle) {
    return handle ? static_cast<int>(handle - 1) : -1;
}
uint32_t Handle(int fd) {
    return fd >= 0 ? static_cast<uint32_t>(fd) + 1 : 0;
}

bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void SetNoDelay(int fd) {
    // Input packets are small and latency-bound.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// EINTR is listed here too, but WriteSome and Receive test it first and retry instead of stopping.
bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

// Writes as much of data as the kernel takes; -1 on a hard error.
ssize_t WriteSome(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a signal.
        const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && WouldBlock(errno)) break;
        // A zero return for a non-empty write also counts as a hard error.
        return -1;
    }
    return static_cast<ssize_t>(done);
}

// The stored form keeps the first octet in the lowest byte.
in_addr ToInAddr(uint32_t address) {
    in_addr a{};
    a.s_addr = htonl((address & 0xFFu) << 24 | (address >> 8 & 0xFFu) << 16 |
                     (address >> 16 & 0xFFu) << 8 | address >> 24);
    return a;
}

std::string ErrorText(int err) {
    char buffer[128];
    // The GNU strerror_r may return a fixed string instead of filling buffer, so its return value,
    // not buffer, is used.
    return strerror_r(err, buffer, sizeof buffer); // the GNU form returns the text
}

// A name lookup can hang for as long as the resolver likes; the caller gives up at its
// deadline while the lookup thread finishes on its own and frees the shared state.
struct Lookup {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool found = false;
    in_addr address{};
};

bool ResolveIPv4(const char* host, std::chrono::steady_clock::time_point deadline, in_addr* out,
                 std::string* why) {
    // A dotted literal needs neither a thread nor a lookup.
    if (inet_pton(AF_INET, host, out) == 1) return true;
    // Caller and thread each hold the shared state, so a caller that gives up at its deadline
    // leaves nothing freed under the thread's writes.
    auto lookup = std::make_shared<Lookup>();
    try {
        // The name is copied because host may be gone once the caller returns.
        std::thread([lookup, name = std::string(host)] {
            addrinfo hints{};
            hints.ai_family = AF_INET;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            const bool ok = getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found;
            std::lock_guard<std::mutex> guard(lookup->lock);
            if (ok)
                lookup->address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
            if (found) freeaddrinfo(found);
            lookup->found = ok;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        *why = "no thread for the name lookup";
        return false;
    }
    std::unique_lock<std::mutex> guard(lookup->lock);
    // The predicate guards against spurious wakeups; false comes back only when the deadline
    // passes before the thread marks the lookup finished.
    if (!lookup->done.wait_until(guard, deadline, [&] { return lookup->finished; })) {
        *why = "the name lookup took too long";
        return false;
    }
    if (!lookup->found) {
        *why = "unknown host";
        return false;
    }
    *out = lookup->address;
    return true;
}

// A non-blocking socket from source (0: any) with its connect begun; -1 and errno on failure.
int BeginConnect(const in_addr& to, uint16_t port, uint32_t source) {
    // Non-blocking, so connect returns EINPROGRESS at once and the caller waits on its own
    // deadline.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (source) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr = ToInAddr(source);
        // Binding before connect picks the outgoing address; errno is saved across close, which
        // may change it.
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = to;
    addr.sin_port = htons(port);
    // On a non-blocking socket, EINTR leaves the connection still in progress, so it is kept like
    // EINPROGRESS and its outcome is read later through SO_ERROR.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS &&
        errno != EINTR) {
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int PendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears the pending error.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

} // namespace

int32_t Platform_Socket_Init() {
    static std::once_flag once;
    // call_once runs the signal change once even when several threads call Init; the result is
    // always 1.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    return 1;
}

uint32_t Platform_Socket_Listen(uint16_t port, uint32_t ipv4, std::string* why) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (why) *why = ErrorText(errno);
        return 0;
    }
    int one = 1;
    // Lets a restarted program bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (ipv4)
        addr.sin_addr = ToInAddr(ipv4);
    else
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, SOMAXCONN) != 0 || !SetNonBlocking(fd)) {
        // errno comes from whichever of bind, listen or fcntl failed first.
        if (why) *why = ErrorText(errno);
        close(fd);
        return 0;
    }
    return Handle(fd);
}

std::string Platform_Socket_AddressText(uint32_t ipv4, uint16_t port) {
    return std::to_string(ipv4 & 0xFF) + "." + std::to_string(ipv4 >> 8 & 0xFF) + "." +
           std::to_string(ipv4 >> 16 & 0xFF) + "." + std::to_string(ipv4 >> 24) + ":" +
           std::to_string(port);
}

std::string Platform_Socket_LocalAddressText(uint32_t handle) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (!handle || getsockname(Fd(handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return "";
    const uint32_t a = ntohl(addr.sin_addr.s_addr);
    return Platform_Socket_AddressText(a >> 24 | (a >> 8 & 0xFF00) | (a << 8 & 0xFF0000) | a << 24,
                                       ntohs(addr.sin_port));
}

uint16_t Platform_Socket_LocalPort(uint32_t listener) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (!listener || getsockname(Fd(listener), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    // For a listener bound to port 0, this is the port the kernel picked.
    return ntohs(addr.sin_port);
}

uint32_t Platform_Socket_Accept(uint32_t listener, uint32_t* ipv4) {
    if (!listener) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd;
    do {
        fd = accept4(Fd(listener), reinterpret_cast<sockaddr*>(&addr), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // No waiting connection (EAGAIN) and a real failure both return 0.
    if (fd < 0) return 0;
    SetNoDelay(fd);
    if (ipv4) *ipv4 = addr.sin_family == AF_INET ? ntohl(addr.sin_addr.s_addr) : 0;
    return Handle(fd);
}

uint32_t Platform_Socket_Connect(const char* host, uint16_t port, int32_t timeoutMs) {
    return Platform_Socket_ConnectFrom(host, port, 0, timeoutMs, nullptr);
}

uint32_t Platform_Socket_ConnectFrom(const char* host, uint16_t port, uint32_t source,
                                     int32_t timeoutMs, std::string* why) {
    std::string scratch;
    if (!why) why = &scratch;
    if (!host || !*host) {
        *why = "no host";
        return 0;
    }
    if (port == 0) {
        *why = "the port is not a number from 1 to 65535";
        return 0;
    }
    // The lookup and the connection share the one deadline.
    using Clock = std::chrono::steady_clock;
    // A negative timeout becomes a deadline of now, so only a dotted literal with an immediately
    // finished connect can succeed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    in_addr to{};
    if (!ResolveIPv4(host, deadline, &to, why)) return 0;
    const int fd = BeginConnect(to, port, source);
    if (fd < 0) {
        *why = ErrorText(errno);
        return 0;
    }
    for (;;) {
        // The wait left is recomputed each pass, so retries after EINTR never extend the total
        // time.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLOUT, 0};
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 1) {
            // poll reports both success and failure as writable; SO_ERROR tells them apart.
            const int err = PendingError(fd);
            if (err == 0) break;
            *why = ErrorText(err);
        } else {
            *why = "no answer within " + std::to_string((timeoutMs + 999) / 1000) + " s";
        }
        close(fd);
        return 0;
    }
    SetNoDelay(fd);
    return Handle(fd);
}

uint32_t Platform_Socket_ConnectStart(uint32_t address, uint16_t port) {
    if (!address || !port) return 0;
    // BeginConnect's -1 becomes handle 0, so failure and a zero address or port all return 0.
    return Handle(BeginConnect(ToInAddr(address), port, 0));
}

// For a handle from ConnectStart, false means either still connecting or failed; a caller tells
// them apart by its own deadline.
bool Platform_Socket_ConnectMade(uint32_t handle) {
    const int fd = Fd(handle);
    if (fd < 0 || PendingError(fd) != 0) return false;
    // No error pending yet may still mean "not yet": only a connected socket has a peer.
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
    SetNoDelay(fd);
    return true;
}

int32_t Platform_Socket_Send(uint32_t handle, const void* data, uint32_t size) {
    if (!handle || (!data && size)) return -1;
    // Sizes are capped so the byte count fits the int32_t result.
    if (size > 0x7FFFFFFFu) return -1;
    const int fd = Fd(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    BacklogShard& shard = ShardOf(fd);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.queues.find(fd);
    size_t taken = 0;
    // Bytes go straight to the kernel only when nothing waits before them; otherwise they join the
    // backlog, keeping the stream in order.
    if (it == shard.queues.end() || it->second.empty()) {
        const ssize_t n = WriteSome(fd, bytes, size);
        if (n < 0) return -1;
        taken = static_cast<size_t>(n);
        if (taken == size) return static_cast<int32_t>(size);
        it = shard.queues.try_emplace(fd).first;
    }
    // A peer that does not read must not make us hold unbounded memory.
    if (it->second.size() + (size - taken) > kSendBacklogLimit) return -1;
    it->second.insert(it->second.end(), bytes + taken, bytes + size);
    return static_cast<int32_t>(size);
}

int32_t Platform_Socket_Queue(uint32_t handle, const void* data, uint32_t size) {
    // Queue never writes; its bytes wait for the next Flush.
    if (!handle || (!data && size) || size > kSendBacklogLimit) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    BacklogShard& shard = ShardOf(Fd(handle));
    std::lock_guard<std::mutex> guard(shard.lock);
    auto& backlog = shard.queues[Fd(handle)];
    if (backlog.size() + size > kSendBacklogLimit) return -1;
    backlog.insert(backlog.end(), bytes, bytes + size);
    return static_cast<int32_t>(size);
}

int32_t Platform_Socket_Flush(uint32_t handle) {
    if (!handle) return -1;
    const int fd = Fd(handle);
    BacklogShard& shard = ShardOf(fd);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.queues.find(fd);
    if (it == shard.queues.end() || it->second.empty()) return 0;
    // The kernel's share is erased from the front; the result is the count still waiting, 0 when
    // drained, or -1 with the backlog kept.
    const ssize_t n = WriteSome(fd, it->second.data(), it->second.size());
    if (n < 0) return -1;
    it->second.erase(it->second.begin(), it->second.begin() + n);
    const auto left = static_cast<int32_t>(it->second.size());
    // A drained queue gives its buffer back (it may have grown to the limit).
    if (left == 0) shard.queues.erase(it);
    return left;
}

uint32_t Platform_Socket_Backlog(uint32_t handle) {
    if (!handle) return 0;
    BacklogShard& shard = ShardOf(Fd(handle));
    std::lock_guard<std::mutex> guard(shard.lock);
    auto it = shard.queues.find(Fd(handle));
    return it == shard.queues.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

int32_t Platform_Socket_Receive(uint32_t handle, void* data, uint32_t size) {
    if (!handle || !data) return -1;
    if (size == 0) return 0;
    // Clamped so the count received fits the int32_t result.
    if (size > 0x7FFFFFFFu) size = 0x7FFFFFFFu;
    for (;;) {
        const ssize_t n = recv(Fd(handle), data, size, 0);
        if (n > 0) return static_cast<int32_t>(n);
        // 0 means nothing to read now; -1 means the peer closed or a hard error.
        if (n == 0) return -1; // orderly close
        if (errno == EINTR) continue;
        return WouldBlock(errno) ? 0 : -1;
    }
}

int32_t Platform_Socket_Poll(PlatformPollEntry* entries, uint32_t count, int32_t timeoutMs) {
    if (count == 0) return 0;
    if (!entries) return -1;
    std::vector<pollfd> fds(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Handle 0 gives -1, which poll skips and reports no events for.
        fds[i].fd = Fd(entries[i].handle); // negative fds are skipped by poll()
        fds[i].events = POLLIN;
        if (fds[i].fd < 0) continue;
        BacklogShard& shard = ShardOf(fds[i].fd);
        std::lock_guard<std::mutex> guard(shard.lock);
        auto it = shard.queues.find(fds[i].fd);
        // A socket is almost always writable, so asking for POLLOUT without a backlog would wake
        // poll at once every time.
        if (it != shard.queues.end() && !it->second.empty()) fds[i].events |= POLLOUT;
    }
    int rc;
    do {
        // A negative timeout means return at once, not wait forever; after EINTR the full timeout
        // starts again.
        rc = poll(fds.data(), count, timeoutMs < 0 ? 0 : timeoutMs);
    } while (rc < 0 && errno == EINTR);
    for (uint32_t i = 0; i < count; ++i) {
        // On a timeout or error every entry's flags are cleared.
        const short r = rc > 0 ? fds[i].revents : 0;
        entries[i].readable = (r & POLLIN) != 0;
        entries[i].hangup = (r & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        entries[i].writable = (r & POLLOUT) != 0;
    }
    return rc < 0 ? -1 : rc;
}

int32_t Platform_Socket_Readable(uint32_t handle, int32_t timeoutMs) {
    if (!handle) return 0;
    PlatformPollEntry e{handle, 0, 0, 0};
    if (Platform_Socket_Poll(&e, 1, timeoutMs) <= 0) return 0;
    // A hangup counts as readable so the caller's next Receive sees the close.
    return e.readable || e.hangup;
}

uint32_t Platform_Socket_WaitSetCreate() {
    // A failed epoll_create1 gives -1, which becomes handle 0.
    return Handle(epoll_create1(EPOLL_CLOEXEC));
}

namespace {

int WaitSetControl(uint32_t set, int op, uint32_t handle, uint64_t key, uint32_t events) {
    // 1 on success, 0 on failure or a zero handle.
    if (!set || !handle) return 0;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    return epoll_ctl(Fd(set), op, Fd(handle), &ev) == 0 ? 1 : 0;
}

} // namespace

int32_t Platform_Socket_WaitSetAdd(uint32_t set, uint32_t handle, uint64_t key) {
    // EPOLLRDHUP reports when the peer shuts down its sending side.
    return WaitSetControl(set, EPOLL_CTL_ADD, handle, key, EPOLLIN | EPOLLRDHUP);
}

int32_t Platform_Socket_WaitSetWatchWrite(uint32_t set, uint32_t handle, uint64_t key,
                                          int32_t watch) {
    // EPOLL_CTL_MOD replaces both mask and key, so the same key must be passed again.
    return WaitSetControl(set, EPOLL_CTL_MOD, handle, key,
                          EPOLLIN | EPOLLRDHUP | (watch ? EPOLLOUT : 0u));
}

void Platform_Socket_WaitSetRemove(uint32_t set, uint32_t handle) {
    WaitSetControl(set, EPOLL_CTL_DEL, handle, 0, 0);
}

int32_t Platform_Socket_WaitSetWait(uint32_t set, PlatformReadyEntry* entries, uint32_t max,
                                    int64_t timeoutUs) {
    if (!set || !entries || max == 0) return -1;
    // Each thread keeps its own event buffer, so concurrent waits never share one and later waits
    // reuse it.
    if (max > 0x10000u) max = 0x10000u;
    thread_local std::vector<epoll_event> events;
    if (events.size() < max) events.resize(max);
    if (timeoutUs < 0) timeoutUs = 0;
    // Example: 1500000 µs is 1 s plus 500000000 ns; a negative timeout becomes a wait of zero.
    const timespec timeout{static_cast<time_t>(timeoutUs / 1000000),
                           static_cast<long>(timeoutUs % 1000000) * 1000};
    int rc;
    do {
        rc = epoll_pwait2(Fd(set), events.data(), static_cast<int>(max), &timeout, nullptr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return -1;
    for (int i = 0; i < rc; ++i) {
        const uint32_t r = events[i].events;
        entries[i].key = events[i].data.u64;
        entries[i].hangup = (r & (EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0;
        // Hangups and errors are marked readable so the owner reads and learns of the close.
        entries[i].readable = (r & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0;
        entries[i].writable = (r & EPOLLOUT) != 0;
    }
    return rc;
}

void Platform_Socket_WaitSetFree(uint32_t set) {
    if (set) close(Fd(set));
}

uint32_t Platform_Socket_PeerAddress(uint32_t handle) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (!handle || getpeername(Fd(handle), reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET)
        return 0;
    return ntohl(addr.sin_addr.s_addr);
}

void Platform_Socket_Close(uint32_t handle) {
    if (!handle) return;
    const int fd = Fd(handle);
    {
        BacklogShard& shard = ShardOf(fd);
        std::lock_guard<std::mutex> guard(shard.lock);
        // The backlog goes first so a later socket given the same descriptor number never inherits
        // unsent bytes.
        shard.queues.erase(fd);
    }
    close(fd);
}

void Platform_Socket_TrimMemory() {
    // Gives freed heap memory back to the system, such as the buffers of drained backlogs.
    malloc_trim(0);
}

uint64_t Platform_Socket_RaiseDescriptorLimit() {
    rlimit limit{};
    // If the limit cannot be read, 1024 is returned as the count.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    // An unlimited hard limit would make every poll table and per-descriptor array huge.
    constexpr rlim_t ceiling = 1u << 20;
    const rlim_t wanted =
        limit.rlim_max == RLIM_INFINITY ? ceiling : std::min(limit.rlim_max, ceiling);
    // A soft limit already high enough is kept, but the count reported never exceeds the ceiling.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return std::min(limit.rlim_cur, ceiling);
    rlimit raised{wanted, limit.rlim_max};
    // Returns the new soft limit, or the old one when raising fails.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    return limit.rlim_cur;
}
