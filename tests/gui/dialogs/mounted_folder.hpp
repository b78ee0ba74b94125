#pragma once

// A small tmpfs mounted over a folder, for writes that must fail: made read-only
// after the fixture files are in place, or filled up to the last byte. Mounting
// needs the right to mount; where it is missing the caller skips.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kivo::gui::test {

class MountedFolder {
 public:
  // Mount a tmpfs of `size` (a mount option such as "256k") over `dir`; check mounted().
  MountedFolder(const std::filesystem::path& dir, const std::string& size) : m_dir(dir) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      m_error = std::strerror(errno);
    } else {
      m_mounted = true;
    }
  }
  ~MountedFolder() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

  bool mounted() const { return m_mounted; }
  const std::string& error() const { return m_error; }

  // Remount read-only: even root can no longer create files there.
  bool make_read_only() {
    return ::mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // Take every free byte with one filler file.
  void fill() {
    std::ofstream out(m_dir / ".filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    out.close();
    std::ofstream tail(m_dir / ".filler-tail", std::ios::binary);
    while (tail.put('f')) {
      tail.flush();
      if (!tail) break;
    }
  }

 private:
  std::filesystem::path m_dir;
  bool m_mounted = false;
  std::string m_error;
};

}  // namespace kivo::gui::test
