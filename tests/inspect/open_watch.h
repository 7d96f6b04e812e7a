// Tells whether a file was opened, as the kernel saw it, so that tests can
// show that a path was never read.
#pragma once

#include <string>
#include <vector>

namespace kestrin::test {

class open_watch {
  public:
    // Starts watching the given existing files for opens.
    explicit open_watch(const std::vector<std::string> &paths);
    ~open_watch();
    open_watch(const open_watch &) = delete;
    open_watch &operator=(const open_watch &) = delete;

    // The watched paths opened since the watch began (or the last call).
    std::vector<std::string> opened();

  private:
    int fd_ = -1;
    std::vector<std::pair<int, std::string>> watches_;
};

} // namespace kestrin::test
