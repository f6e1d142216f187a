/*
 * Passes link messages between programs of one user as single datagrams over Unix sockets. join()
 * binds a socket named after the process number in a shared folder, send() encodes a packet and
 * offers it to the other sockets found there, and receive() empties this program's queue and
 * decodes what it accepts. The socket, its owner and its paths sit in one State behind a mutex,
 * and a forked child counts as not joined until it calls join() itself. Delivery is best effort:
 * send() reports no failure.
 */
#include "vexo/core/link_programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace vexo::links {
namespace {

constexpr char kMagic[4] = {'V', 'X', 'L', 'K'};
constexpr uint8_t kVersion = 1;
constexpr const char* kSuffix = ".sock";

// Most significant byte first, whatever the machine's order: 258 is written as 0, 0, 1, 2.
// Reader::u32 relies on this order.
void put_u32(std::string& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
void put_text(std::string& out, const std::string& t) {
    put_u32(out, static_cast<uint32_t>(t.size()));
    out += t;
}
// The bit pattern travels, high half first, so the value arrives exactly, dummies included.
void put_double(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    put_u32(out, static_cast<uint32_t>(bits >> 32));
    put_u32(out, static_cast<uint32_t>(bits));
}

// Reads fields in the order they were written. Once ok is false it stays false, so decode can read
// everything and test once at the end. It refers to the bytes without copying them, so they must
// outlive it.
struct Reader {
    const std::string& b;
    size_t at = 0;
    bool ok = true;
    uint32_t u32() {
        if (at + 4 > b.size()) return ok = false, 0;
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<uint8_t>(b[at++]);
        return v;
    }
    std::string text() {
        const uint32_t n = u32();
        // The length is compared with what is left rather than added to the position, so a huge
        // length cannot wrap around; at never exceeds the size, so the subtraction cannot either.
        if (!ok || n > b.size() - at) return ok = false, std::string();
        std::string t = b.substr(at, n);
        at += n;
        return t;
    }
    double real() {
        const uint64_t hi = u32(), lo = u32();
        const uint64_t bits = hi << 32 | lo;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
};

struct State {
    std::mutex mutex;
    int fd = -1;
    pid_t pid = 0;            // the program that joined (a forked child inherits the socket)
    std::string folder, own;  // the meeting folder and this program's socket file
    // Closes the socket; its file goes only when this program made it.
    void close_socket() {
        if (fd < 0) return;
        ::close(fd);
        // A forked child closes its copy of the descriptor but leaves the file, at which the
        // parent still receives.
        if (pid == ::getpid()) ::unlink(own.c_str());
        fd = -1;
    }
    ~State() { close_socket(); }
};
// Destroyed at normal exit, which closes the socket and removes its file even without leave().
State& state() {
    static State s;
    return s;
}

// The folder is private to the user: made with mode 0700, or found as a real folder (not a
// link) of this user that nobody else may enter.
bool private_folder(const std::string& dir) {
    // An existing folder is no failure yet; the checks below decide whether it will do.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The user's runtime folder is preferred when it is an absolute path to a folder the user owns;
// otherwise the user number keeps the names in the common temporary folder apart. Empty when there
// is no temporary folder.
std::string meeting_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
            return std::string(runtime) + "/vexo-links";
    }
    std::error_code ec;
    std::string tmp = std::filesystem::temp_directory_path(ec).string();
    if (ec || tmp.empty()) return {};
    return tmp + "/vexo-links-" + std::to_string(::getuid());
}

bool address(const std::string& file, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since one byte must remain for the terminating
    // zero left by memset.
    if (file.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, file.c_str(), file.size());
    return true;
}

}  // namespace

// The order of the fields is the format: a change here needs the same change in decode and a new
// kVersion.
std::string encode(const Packet& p) {
    std::string out(kMagic, sizeof kMagic);
    out.push_back(static_cast<char>(kVersion));
    put_text(out, p.link);
    put_text(out, p.scope);
    put_u32(out, static_cast<uint32_t>(p.type));
    put_text(out, p.name);
    put_text(out, p.text);
    put_text(out, p.crs);
    put_double(out, p.x);
    put_double(out, p.y);
    put_double(out, p.z);
    return out;
}

bool decode(const std::string& bytes, Packet& p) {
    // Five bytes are the four of kMagic and the version; the text lengths start after them.
    if (bytes.size() < 5 || bytes.size() > kMaxPacket || bytes.compare(0, 4, kMagic, 4) != 0 ||
        static_cast<uint8_t>(bytes[4]) != kVersion)
        return false;
    Reader r{bytes, 5};
    p.link = r.text();
    p.scope = r.text();
    p.type = static_cast<int32_t>(r.u32());
    p.name = r.text();
    p.text = r.text();
    p.crs = r.text();
    p.x = r.real();
    p.y = r.real();
    p.z = r.real();
    // Bytes left over make a packet malformed as well. On false, p may already be partly filled,
    // so callers must discard it.
    return r.ok && r.at == bytes.size();
}

bool join() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    // Joining twice is harmless, but a forked child goes on to make a socket of its own.
    if (s.fd >= 0 && s.pid == ::getpid()) return true;
    s.close_socket();  // one inherited from the program that started this one
    const std::string dir = meeting_folder();
    if (dir.empty() || !private_folder(dir)) return false;
    const std::string own = dir + "/" + std::to_string(::getpid()) + kSuffix;
    sockaddr_un a;
    if (!address(own, a)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Asks the kernel to attach the sender's credentials to incoming messages; receive() drops
    // those without them. It is set before bind, so no message can arrive earlier.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    ::unlink(own.c_str());  // a socket left by an earlier program of the same number
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return false;
    }
    // The state changes only after bind has succeeded, so a failed join leaves the program
    // unjoined.
    s.fd = fd;
    s.pid = ::getpid();
    s.folder = dir;
    s.own = own;
    return true;
}

void leave() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.close_socket();
}

bool joined() { return descriptor() >= 0; }

int descriptor() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.pid == ::getpid() ? s.fd : -1;
}

void send(const Packet& p) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd < 0 || s.pid != ::getpid()) return;
    const std::string bytes = encode(p);
    // Receivers refuse longer packets, so an oversized one is dropped before any send.
    if (bytes.size() > kMaxPacket) return;
    DIR* d = ::opendir(s.folder.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= std::strlen(kSuffix) ||
            name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) != 0)
            continue;
        const std::string file = s.folder + "/" + name;
        sockaddr_un a;
        // Skips this program's own socket, whose receivers are served by the caller in process.
        if (file == s.own || !address(file, a)) continue;
        // Only a refused connection removes the file. A peer whose queue is full merely misses
        // this message, and its socket stays.
        if (::sendto(s.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 &&
            errno == ECONNREFUSED)
            ::unlink(file.c_str());  // nobody listens there any more: a program that ended
    }
    ::closedir(d);
}

std::vector<Packet> receive() {
    std::vector<Packet> out;
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd < 0 || s.pid != ::getpid()) return out;
    for (;;) {
        // The extra byte lets a datagram over the limit show itself: it arrives longer than
        // kMaxPacket or marked as truncated, and is refused either way.
        char data[kMaxPacket + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec io{data, sizeof data};
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(s.fd, &m, MSG_DONTWAIT);
        // Normally this means that the queue is empty; any other error also ends the loop, and the
        // packets read so far are returned.
        if (n < 0) break;
        // Only messages whose sender the kernel vouches to be this user.
        bool mine = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred who;
                std::memcpy(&who, CMSG_DATA(c), sizeof who);
                mine = who.uid == ::getuid();
            }
        Packet p;
        if (mine && !(m.msg_flags & MSG_TRUNC) &&
            decode(std::string(data, static_cast<size_t>(n)), p))
            out.push_back(std::move(p));
    }
    return out;
}

}  // namespace vexo::links
