#pragma once
// The local files the user dropped on each window. A page may have a local file read for upload
// only when the user dropped exactly that path on that page's window, so a page (or a script in
// it) cannot read other files of the user by naming their paths.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace varnela {

class DroppedFiles {
public:
    // Records the paths of one drop on the window `label`; earlier drops stay readable.
    void grant(const std::string& label, const std::vector<std::string>& paths);
    // True once for a path dropped on `label`: the grant is used up by the read it allows.
    bool take(const std::string& label, const std::string& path);
    // Forgets every drop on `label` (its page was replaced).
    void forget(const std::string& label);

private:
    std::mutex mu_;
    std::map<std::string, std::set<std::string>> granted_;
};

}  // namespace varnela
