#include "update/MoveItem.h"

#include "base/Paths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace folvane {

Done MoveItem(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (PathExists(to, Links::AsThemselves)) return Failure(std::make_error_code(std::errc::file_exists).message());
    fs::rename(from, to, ec);
    if (!ec) return Done();
    if (ec != std::errc::cross_device_link) return Failure(ec.message());

    const fs::path partial = fs::path(to).concat(".partial");
    fs::remove_all(partial, ec);
    fs::copy(from, partial, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) fs::rename(partial, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return Failure(ec.message());
    }
    fs::remove_all(from, ec);
    return Done();
}

}  // namespace folvane
