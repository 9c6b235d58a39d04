// Syncing files and folders by name, on the host file layer's own sync.
#include "platform/durable_files.h"

#include "platform/file_system.h"

namespace platform {

bool sync_file(const std::string& host_path) {
    FileSystem& fs = host_file_system();
    const Handle h = fs.open(host_path, Access::read, Share::none);
    if (!h) return false;
    const bool ok = fs.sync(h);
    return fs.close(h) && ok;
}

bool sync_folder(const std::string& host_path) { return host_file_system().sync_folder(host_path); }

}  // namespace platform
