#include "platform/linux/gtk/InotifyWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "base/UniqueFd.h"

namespace folvane::platform_linux {

namespace {

constexpr std::uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kAncestorMask = IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// What the main thread and the reader share: the callback and whether the watch still runs.
struct Delivery {
    std::function<void(const std::vector<FileEvent>&)> callback;
    bool live = true;  // read and written on the main thread only
};

class InotifyWatch final : public FileWatch {
public:
    InotifyWatch(MainQueue& main, std::string root, double latency, std::shared_ptr<Delivery> delivery)
        : main_(main), root_(std::move(root)), latency_(latency), delivery_(std::move(delivery)) {}

    bool start() {
        fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        stop_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!fd_ || !stop_) return false;
        int rootWd = ::inotify_add_watch(fd_.get(), root_.c_str(), kTreeMask);
        if (rootWd < 0) return false;
        rootWd_ = rootWd;
        folders_[rootWd] = root_;
        std::vector<std::string> ignored;
        addTree(root_, ignored);
        // Each folder on the path: its next component moving or going away changes the root.
        std::string child = root_;
        while (child.size() > 1) {
            auto slash = child.find_last_of('/');
            std::string parent = slash == 0 ? "/" : child.substr(0, slash);
            int wd = ::inotify_add_watch(fd_.get(), parent.c_str(), kAncestorMask);
            if (wd >= 0) ancestors_[wd] = child.substr(slash + 1);
            child = parent;
        }
        reader_ = std::thread([this] { run(); });
        return true;
    }

    ~InotifyWatch() override {
        delivery_->live = false;
        if (reader_.joinable()) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
            reader_.join();
        }
        fd_.reset();
        stop_.reset();
    }

private:
    using SteadyClock = std::chrono::steady_clock;

    // Watches every folder below folder; collects the paths of what is already inside (a folder
    // moved in brings its files along).
    void addTree(const std::string& folder, std::vector<std::string>& found) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::string> subfolders;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) subfolders.push_back(path);
            else found.push_back(path);
        }
        ::closedir(dir);
        for (const std::string& sub : subfolders) {
            int wd = ::inotify_add_watch(fd_.get(), sub.c_str(), kTreeMask);
            if (wd < 0) continue;
            folders_[wd] = sub;
            addTree(sub, found);
        }
    }

    // A folder left the tree: its watches (and those below it) go.
    void dropTree(const std::string& folder) {
        for (auto it = folders_.begin(); it != folders_.end();) {
            const std::string& path = it->second;
            if (it->first != rootWd_ && (path == folder || path.rfind(folder + "/", 0) == 0)) {
                ::inotify_rm_watch(fd_.get(), it->first);
                it = folders_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void note(const std::string& path) {
        if (seen_.insert(path).second) pending_.push_back(FileEvent{path, false});
    }

    void handle(const inotify_event& event) {
        std::string name = event.len ? std::string(event.name) : std::string();
        if (event.mask & IN_Q_OVERFLOW) {
            // Events were lost: report everything in the tree, so nothing edited goes unseen.
            std::vector<std::string> all;
            addTree(root_, all);
            for (const auto& path : all) note(path);
            return;
        }
        if (auto a = ancestors_.find(event.wd); a != ancestors_.end()) {
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) || name == a->second) rootChanged_ = true;
            return;
        }
        if (event.wd == rootWd_ && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
            rootChanged_ = true;
            return;
        }
        auto f = folders_.find(event.wd);
        if (f == folders_.end()) return;
        if (event.mask & IN_IGNORED) {
            if (event.wd != rootWd_) folders_.erase(f);
            return;
        }
        if (name.empty()) return;  // about the folder itself
        std::string path = f->second + "/" + name;
        if (event.mask & IN_ISDIR) {
            if (event.mask & (IN_MOVED_FROM | IN_DELETE)) dropTree(path);
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                int wd = ::inotify_add_watch(fd_.get(), path.c_str(), kTreeMask);
                if (wd >= 0) {
                    folders_[wd] = path;
                    std::vector<std::string> found;
                    addTree(path, found);
                    for (const auto& inside : found) note(inside);
                }
            }
        }
        note(path);
    }

    void deliver() {
        if (pending_.empty() && !rootChanged_) return;
        std::vector<FileEvent> batch;
        if (rootChanged_) batch.push_back(FileEvent{root_, true});
        for (auto& e : pending_) batch.push_back(std::move(e));
        pending_.clear();
        seen_.clear();
        rootChanged_ = false;
        std::weak_ptr<Delivery> weak = delivery_;
        main_.async([weak, batch = std::move(batch)] {
            auto delivery = weak.lock();
            if (!delivery || !delivery->live) return;
            auto callback = delivery->callback;  // the callback may end this very watch
            callback(batch);
        });
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        std::optional<SteadyClock::time_point> due;
        for (;;) {
            int timeout = -1;
            if (due) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - SteadyClock::now()).count();
                timeout = int(std::max<long long>(0, left));
            }
            pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            int ready = ::poll(fds, 2, timeout);
            if (ready < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
            if (ready > 0 && (fds[0].revents & POLLIN)) {
                for (;;) {
                    ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
                    if (n <= 0) break;
                    for (char* p = buffer; p < buffer + n;) {
                        auto* event = reinterpret_cast<inotify_event*>(p);
                        handle(*event);
                        p += sizeof(inotify_event) + event->len;
                    }
                }
                if (!due && (!pending_.empty() || rootChanged_))
                    due = SteadyClock::now() +
                          std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(latency_));
            }
            if (due && SteadyClock::now() >= *due) {
                deliver();
                due.reset();
            }
        }
    }

    MainQueue& main_;
    std::string root_;
    double latency_;
    std::shared_ptr<Delivery> delivery_;
    UniqueFd fd_, stop_;
    int rootWd_ = -1;
    std::thread reader_;
    // The reader's own state, touched by the reader thread only once it runs.
    std::map<int, std::string> folders_;    // watch → folder in the tree
    std::map<int, std::string> ancestors_;  // watch → the name of the next component on the path
    std::vector<FileEvent> pending_;
    std::set<std::string> seen_;
    bool rootChanged_ = false;
};

}  // namespace

std::unique_ptr<FileWatch> InotifyWatcher::watch(const std::string& folder, double latency,
                                                 std::function<void(const std::vector<FileEvent>&)> callback) {
    if (folder.empty() || folder.front() != '/') return nullptr;
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    auto delivery = std::make_shared<Delivery>();
    delivery->callback = std::move(callback);
    auto watch = std::make_unique<InotifyWatch>(main_, root, latency, delivery);
    if (!watch->start()) return nullptr;
    return watch;
}

}  // namespace folvane::platform_linux
