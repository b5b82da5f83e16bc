// Data folder set-up and its lock. The lock is flock(2) on DIR/lock: the kernel drops it with the
// process however that ends, so a crashed simulator never leaves the folder locked; the pid written
// into the file only names the holder to whoever is refused.
#include "data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// Environment variable that carries the lock's descriptor over a reset's execv.
constexpr const char* kInheritedLockVariable = "KORVEX_SIM_LOCK_FD";

int lock_fd = -1;

bool make_folders(const std::string& dir, std::string& error) {
    for(size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string prefix = dir.substr(0, slash);
        if(!prefix.empty() && mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + prefix + ": " + strerror(errno);
            return false;
        }
        if(slash == std::string::npos) break;
    }
    struct stat info;
    if(stat(dir.c_str(), &info) != 0) {
        error = dir + ": " + strerror(errno);
        return false;
    }
    if(!S_ISDIR(info.st_mode)) {
        error = dir + " is not a folder (--data names the folder that holds the board's state)";
        return false;
    }
    if(access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
        error = dir + ": " + strerror(errno);
        return false;
    }
    return true;
}

// The lock descriptor a reset handed over, when it is the lock file of `path`.
int inherited_lock(const std::string& path) {
    const char* text = getenv(kInheritedLockVariable);
    if(!text) return -1;
    const int fd = atoi(text);
    unsetenv(kInheritedLockVariable);
    struct stat held, named;
    if(fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
       held.st_dev != named.st_dev) {
        return -1;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

std::string holder_of(int fd) {
    char text[24] = {};
    const ssize_t size = pread(fd, text, sizeof(text) - 1, 0);
    const long pid = size > 0 ? strtol(text, nullptr, 10) : 0;
    return pid > 0 ? "pid " + std::to_string(pid) : "a process that has not written its pid yet";
}

} // namespace

bool data_folder_claim(const std::string& dir, std::string& error) {
    if(!make_folders(dir, error)) return false;
    const std::string path = dir + "/lock";
    lock_fd = inherited_lock(path);
    if(lock_fd >= 0) return true;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    if(flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? dir + " is in use by another korvex-sim (" + holder_of(fd) +
                                           "); quit that one or give this one another --data folder"
                                     : "cannot lock " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if(ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != ssize_t(pid.size())) {
        error = "cannot write " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    lock_fd = fd;
    return true;
}

void data_folder_pass_on() {
    if(lock_fd < 0) return;
    fcntl(lock_fd, F_SETFD, 0);
    setenv(kInheritedLockVariable, std::to_string(lock_fd).c_str(), 1);
}

} // namespace sim
