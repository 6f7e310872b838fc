// A file tree made from fuzz input, for the readers that take a folder (the
// /proc, power-supply and DRM readers). The input is a list of entries
// separated by '\x01'; an entry is "<path>\0<content>" for a file,
// "<path>" for a folder and "@<path>\0<target>" for a symbolic link. Path
// components keep only [A-Za-z0-9._-] (no "." or ".."), at most six of them
// of at most 40 bytes each, so the tree stays inside its folder; a link's
// target is cleaned the same way and may name a missing path. The tree is
// made under a fresh folder in /dev/shm (or TMPDIR) and removed again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hostcaps::fuzz {

class FileTree {
public:
    FileTree();  // a folder of its own for this process
    ~FileTree();
    FileTree(const FileTree&) = delete;
    FileTree& operator=(const FileTree&) = delete;

    // Removes the previous tree and makes the one the input describes; the
    // folder of the new tree.
    const std::string& Build(std::string_view input);

private:
    void Clear();

    std::string base_;  // this process's folder
    std::string root_;  // base_/t, the tree
};

// The input split at the first occurrence of separator: *head before it,
// the rest after it (all of it is the rest when there is none).
std::string_view SplitFirst(std::string_view input, char separator, std::string_view* head);

}  // namespace hostcaps::fuzz
