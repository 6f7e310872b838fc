/*
 * Turns a byte string into files, folders and links on disk. Build clears the previous tree, cuts
 * the input into entries with SplitFirst, cleans each path through Components and creates what the
 * entry describes. File system errors while building are ignored, so an entry that clashes with an
 * earlier one may change nothing.
 */
#include "tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace hostcaps::fuzz {

namespace {

constexpr std::size_t kMaxComponents = 6;
constexpr std::size_t kMaxComponentBytes = 40;

bool Allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// The cleaned components of a path.
std::vector<std::string> Components(std::string_view path) {
    std::vector<std::string> out;
    std::string current;
    // The dot names are tested after disallowed bytes were dropped, so "a/.%./b" yields a and b:
    // ".%." has become ".." by then. Components past the sixth are dropped silently.
    auto flush = [&] {
        if (!current.empty() && current != "." && current != ".." && out.size() < kMaxComponents)
            out.push_back(current.substr(0, kMaxComponentBytes));
        current.clear();
    };
    for (char c : path) {
        if (c == '/') {
            flush();
        } else if (Allowed(c)) {
            current.push_back(c);
        }
    }
    flush();
    return out;
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

void WriteFile(const std::string& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

// A null *head means there was no separator. An empty head before a separator still points into
// the input, so callers must test data(), not empty().
std::string_view SplitFirst(std::string_view input, char separator, std::string_view* head) {
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos) {
        *head = std::string_view();
        return input;
    }
    *head = input.substr(0, at);
    return input.substr(at + 1);
}

FileTree::FileTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp && *tmp ? std::string(tmp) : std::string("/dev/shm")) + "/hostcaps-fuzz-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!::mkdtemp(buffer.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    base_ = buffer.data();
    root_ = base_ + "/t";
}

FileTree::~FileTree() {
    Clear();
    ::rmdir(base_.c_str());
}

// FTW_DEPTH empties a folder before removing it, and FTW_PHYS removes a link itself rather than
// walking its target. On the first Build there is no tree yet and the failure is ignored.
void FileTree::Clear() { ::nftw(root_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

const std::string& FileTree::Build(std::string_view input) {
    Clear();
    ::mkdir(root_.c_str(), 0755);
    while (!input.empty()) {
        std::string_view entry;
        std::string_view rest = SplitFirst(input, '\x01', &entry);
        if (entry.data() == nullptr) {  // the last entry
            entry = input;
            rest = std::string_view();
        }
        input = rest;
        const bool link = !entry.empty() && entry[0] == '@';
        if (link) entry.remove_prefix(1);
        std::string_view path;
        std::string_view content = SplitFirst(entry, '\0', &path);
        const bool isFile = path.data() != nullptr;
        if (!isFile) {
            path = entry;
            content = std::string_view();
        }
        const std::vector<std::string> parts = Components(path);
        if (parts.empty()) continue;
        std::string full = root_;
        // Parents are created on demand; one that already exists just makes mkdir fail harmlessly.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            full += "/" + parts[i];
            ::mkdir(full.c_str(), 0755);
        }
        full += "/" + parts.back();
        if (link) {
            std::string target;
            for (const std::string& part : Components(content)) target += (target.empty() ? "" : "/") + part;
            // Relative to the link's folder; "../" steps up as far as the
            // link is deep, so a target stays inside the tree.
            std::string up;
            // For "@a/b\0x/y" there are two parts, so one "../" is added and the link a/b holds
            // "../x/y", which is x/y under the root.
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) up += "../";
            if (::symlink((up + target).c_str(), full.c_str()) != 0) continue;
        } else if (isFile) {
            WriteFile(full, content);
        } else {
            ::mkdir(full.c_str(), 0755);
        }
    }
    // The reference is to a member, and the next Build replaces the files below that same path.
    return root_;
}

}  // namespace hostcaps::fuzz
