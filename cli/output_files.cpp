#include "cli/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/file_access.h"
#include "core/random_source.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace thumbrix::cli {

namespace fs = std::filesystem;

namespace {

// A file opened for writing; closed on destruction.
class TOutputFile {
 public:
  TOutputFile() = default;
  ~TOutputFile() { Close(); }
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Opens `path` created or emptied, or (`fresh`) only when no file, folder
  // or link has the name yet. Readable by others as the umask allows, like
  // any file the user makes: pictures are meant to be looked at.
  bool Open(const fs::path& path, bool fresh) {
#ifdef _WIN32
    Fd_ = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (fresh ? _O_EXCL : _O_TRUNC),
                   _S_IREAD | _S_IWRITE);
#else
    Fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_EXCL : O_TRUNC), 0666);
#endif
    return Fd_ >= 0;
  }

  bool Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t want = std::min<std::size_t>(bytes.size() - done, 1u << 30);
#ifdef _WIN32
      const int n = ::_write(Fd_, bytes.data() + done, unsigned(want));
#else
      const ssize_t n = ::write(Fd_, bytes.data() + done, want);
      if (n < 0 && errno == EINTR) continue;
#endif
      if (n <= 0) {
        if (n == 0) errno = ENOSPC;
        return false;
      }
      done += std::size_t(n);
    }
    return true;
  }

#ifdef __linux__
  // An unnamed file in `folder` (O_TMPFILE) that Name() links in once it is
  // written: a process that ends before then, even by SIGKILL, leaves
  // nothing. False where the file system makes no such files.
  bool OpenUnnamed(const fs::path& folder) {
    Fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    return Fd_ >= 0;
  }

  // Gives the unnamed file the name `path`, through its entry in /proc (a
  // link made from the descriptor itself needs a privilege).
  bool Name(const fs::path& path) const {
    const std::string self = "/proc/self/fd/" + std::to_string(Fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
#endif

  // False when the last of the data could not be stored.
  bool Close() {
    if (Fd_ < 0) return true;
#ifdef _WIN32
    const bool closed = ::_close(Fd_) == 0;
#else
    const bool closed = ::close(Fd_) == 0;
#endif
    Fd_ = -1;
    return closed;
  }

 private:
  int Fd_ = -1;
};

// "tmp", 24 hexadecimal digits of the system's random source and ".part":
// nothing planted in the folder can wait under the name, and the name's
// length does not depend on the picture's, so that it always fits.
fs::path PartialName(const fs::path& path) {
  static constexpr char kHex[] = "0123456789abcdef";
  TRandomSource random;
  std::uint32_t words[3];
  random.Fill(words, 3);
  std::string name = "tmp";
  for (std::uint32_t n : words)
    for (int i = 0; i < 8; ++i, n >>= 4) name += kHex[n & 15];
  return path.parent_path() / (name + ".part");
}

// Writes `bytes` into the new file `path` (in place, or `fresh`) and runs
// `finish` with whether that worked; the write is known to `stop` meanwhile.
// `error` gets the reason of a failure.
template <typename Finish>
bool WriteTracked(const fs::path& path, bool fresh, const std::vector<std::uint8_t>& bytes, TStopRequest& stop,
                  std::string& error, Finish&& finish) {
  TOutputFile file;
  int failure = 0;
  const auto open = [&] {
    if (file.Open(path, fresh)) return true;
    failure = errno;
    return false;
  };
  if (!stop.Begin(path, open)) {
    error = failure ? std::strerror(failure) : kStoppedWriting;
    return false;
  }
  bool written = file.Write(bytes);
  if (!written) failure = errno;
  if (!file.Close() && written) {
    written = false;
    failure = errno;
  }
  if (!written) error = std::strerror(failure);
  if (stop.End(path, [&] { return finish(written); })) return true;
  if (error.empty()) error = kStoppedWriting;
  return false;
}

}  // namespace

bool WriteWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes, TStopRequest& stop,
                    std::string& error) {
  return WriteTracked(path, false, bytes, stop, error, [&](bool written) {
    // A half-written picture is worse than none.
    if (!written) DeleteFileForce(path);
    return written;
  });
}

bool ReplaceWholeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes, TStopRequest& stop,
                      std::string& error) {
  const fs::path partial = PartialName(path);
  // The rename replaces whatever has the name, a link included, and fails on
  // a folder.
  const auto moveIntoPlace = [&] {
    std::error_code ec;
    fs::rename(partial, path, ec);
    if (!ec) return true;
    error = ec.message();
    DeleteFileForce(partial);
    return false;
  };
#ifdef __linux__
  TOutputFile unnamed;
  if (unnamed.OpenUnnamed(path.parent_path())) {
    if (!unnamed.Write(bytes)) {
      error = std::strerror(errno);
      return false;
    }
    // Named and renamed at once as far as a stop goes. Without /proc it is
    // written again under its name.
    bool ran = false, named = false;
    const auto nameAndMove = [&] {
      ran = true;
      named = unnamed.Name(partial);
      return named && moveIntoPlace();
    };
    if (stop.Locked(nameAndMove)) return true;
    if (!ran) error = kStoppedWriting;
    if (!ran || named) return false;
  }
#endif
  return WriteTracked(partial, true, bytes, stop, error, [&](bool written) {
    if (written) return moveIntoPlace();
    DeleteFileForce(partial);
    return false;
  });
}

}  // namespace thumbrix::cli
