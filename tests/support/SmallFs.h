#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "support/Harness.h"

namespace zorva::test {

// A small tmpfs (64 KiB unless told) mounted on a fresh folder for one test,
// to be made full or read-only. Mounting needs root: elsewhere mounted() is
// false and why() says so, for the test to skip.
class SmallFs {
  public:
    explicit SmallFs(std::string size = "64k") : options_("size=" + std::move(size)) {
        if (::geteuid() != 0) {
            why_ = "mounting a small tmpfs needs root";
        } else if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options_.c_str()) != 0) {
            why_ = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallFs() {
        if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

    // Takes every free block.
    void fill() {
        std::ofstream filler(dir_ / "filler", std::ios::binary);
        const std::string block(512, 'F');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }
    // Gives them back.
    void empty() { std::filesystem::remove(dir_ / "filler"); }
    bool makeReadOnly() {
        return ::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                       options_.c_str()) == 0;
    }

  private:
    TempDir dir_;
    std::string options_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace zorva::test
