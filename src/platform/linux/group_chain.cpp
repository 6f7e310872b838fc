#include "platform/linux/group_chain.h"

#include "platform/linux/cgroup_limits.h"

namespace hostcaps::platform::linux_cgroup {

namespace {

constexpr int kMaxDepth = 64;

std::string_view NextField(std::string_view* line) {
    while (!line->empty() && line->front() == ' ') line->remove_prefix(1);
    std::size_t end = 0;
    while (end < line->size() && (*line)[end] != ' ') ++end;
    const std::string_view field = line->substr(0, end);
    line->remove_prefix(end);
    return field;
}

bool HasOption(std::string_view options, std::string_view name) {
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == name) return true;
        if (comma == std::string_view::npos) break;
        options.remove_prefix(comma + 1);
    }
    return false;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
            text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

struct Mount {
    std::string root, point;
    bool found = false;
};

// The first mount of the v1 hierarchy carrying controller (v2: of cgroup2).
Mount FindMount(std::string_view mountinfo, const char* controller, bool v2) {
    Mount m;
    while (!mountinfo.empty() && !m.found) {
        const std::size_t newline = mountinfo.find('\n');
        std::string_view line = mountinfo.substr(0, newline);
        mountinfo = newline == std::string_view::npos ? std::string_view() : mountinfo.substr(newline + 1);
        // id parent dev root mountpoint options [optional...] - type source superoptions
        std::string_view f[5];
        for (std::string_view& field : f) field = NextField(&line);
        std::string_view field = NextField(&line);
        while (!field.empty() && field != "-") field = NextField(&line);
        if (field != "-") continue;
        const std::string_view type = NextField(&line);
        NextField(&line);
        const std::string_view super = NextField(&line);
        if (v2 ? type != "cgroup2" : (type != "cgroup" || !HasOption(super, controller))) continue;
        m.root = Unescape(f[3]);
        m.point = Unescape(f[4]);
        if (m.root.empty() || m.root[0] != '/' || m.point.empty() || m.point[0] != '/') continue;
        m.found = true;
    }
    return m;
}

// The folders from the group's up to the mount point.
std::vector<std::string> Folders(const std::string& root, const Mount& m, const std::string& path) {
    std::string relative;
    if (m.root == "/") {
        relative = path;
    } else if (path.compare(0, m.root.size(), m.root) == 0 &&
               (path.size() == m.root.size() || path[m.root.size()] == '/')) {
        relative = path.substr(m.root.size());
    }
    // A group outside the mount's view ("/.." from another namespace) is
    // read at the mount point.
    if (relative.find("/..") != std::string::npos) relative.clear();
    while (!relative.empty() && relative.back() == '/') relative.pop_back();
    const std::string top = root + (m.point == "/" ? "" : m.point);
    std::vector<std::string> out;
    std::string folder = top + relative;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        out.push_back(folder.empty() ? "/" : folder);
        if (folder.size() <= top.size()) break;
        const std::size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos || slash < top.size() ? top.size() : slash);
    }
    return out;
}

}  // namespace

GroupChain FindGroupChain(std::string_view mountinfo, std::string_view procCgroup, const std::string& root,
                          const char* controller) {
    GroupChain chain;
    Mount m = FindMount(mountinfo, controller, false);
    std::optional<std::string> path;
    if (m.found) path = CgroupPath(procCgroup, controller);
    if (!path) {
        m = FindMount(mountinfo, controller, true);
        if (m.found) path = CgroupPath(procCgroup, nullptr);
        chain.v2 = true;
    }
    if (!m.found || !path) return GroupChain{};
    chain.paths = Folders(root, m, *path);
    return chain;
}

}  // namespace hostcaps::platform::linux_cgroup
