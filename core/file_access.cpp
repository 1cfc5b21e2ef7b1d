#include "core/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "core/preview_request.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace thumbrix {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
int OpenHandle(const fs::path& path, int flags) {
  return ::_wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
std::int64_t SeekHandle(int fd, std::int64_t offset, int whence) { return ::_lseeki64(fd, offset, whence); }
int CloseHandle(int fd) { return ::_close(fd); }
int ReadHandle(int fd, void* buffer, std::size_t count) { return ::_read(fd, buffer, unsigned(count)); }
int WriteHandle(int fd, const void* buffer, std::size_t count) { return ::_write(fd, buffer, unsigned(count)); }
int TruncateHandle(int fd, std::int64_t size) { return ::_chsize_s(fd, size) == 0 ? 0 : -1; }
constexpr int kReadOnly = _O_RDONLY;
constexpr int kReadWrite = _O_RDWR;
constexpr int kCreate = _O_CREAT | _O_TRUNC;
constexpr int kExclusive = _O_CREAT | _O_EXCL;
#else
int OpenHandle(const fs::path& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0644); }
std::int64_t SeekHandle(int fd, std::int64_t offset, int whence) { return ::lseek(fd, offset, whence); }
int CloseHandle(int fd) { return ::close(fd); }
ssize_t ReadHandle(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t WriteHandle(int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); }
int TruncateHandle(int fd, std::int64_t size) { return ::ftruncate(fd, size); }
constexpr int kReadOnly = O_RDONLY;
constexpr int kReadWrite = O_RDWR;
constexpr int kCreate = O_CREAT | O_TRUNC;
constexpr int kExclusive = O_CREAT | O_EXCL;
#endif

[[noreturn]] void Raise(const char* what, const fs::path& path) {
  int error = errno;
  throw FileError(std::string(what) + " " + Utf8Name(path) + ": " + std::strerror(error));
}

}  // namespace

TBlockFile::TBlockFile(const fs::path& path, FileMode mode) : Path_(path) {
  int flags = kReadOnly;
  if (mode == FileMode::ReadWrite) flags = kReadWrite;
  if (mode == FileMode::Rewrite) flags = kReadWrite | kCreate;
  if (mode != FileMode::Rewrite) {
    // Opening a folder succeeds on some systems; it is not a file to read.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      errno = EISDIR;
      Raise("cannot open", path);
    }
  }
  Handle_ = OpenHandle(path, flags);
  if (Handle_ < 0) Raise("cannot open", path);
}

TBlockFile::~TBlockFile() { Close(); }

void TBlockFile::Close() {
  if (Handle_ >= 0) CloseHandle(Handle_);
  Handle_ = -1;
}

std::uint64_t TBlockFile::Size() const {
  struct stat st {};
#ifdef _WIN32
  struct _stat64 st64 {};
  if (::_fstat64(Handle_, &st64) != 0) Raise("cannot measure", Path_);
  (void)st;
  return std::uint64_t(st64.st_size);
#else
  if (::fstat(Handle_, &st) != 0) Raise("cannot measure", Path_);
  return std::uint64_t(st.st_size);
#endif
}

void TBlockFile::Seek(std::uint64_t offset) {
  if (SeekHandle(Handle_, std::int64_t(offset), SEEK_SET) < 0) Raise("cannot seek in", Path_);
}

std::uint64_t TBlockFile::Position() const {
  std::int64_t pos = SeekHandle(Handle_, 0, SEEK_CUR);
  if (pos < 0) Raise("cannot seek in", Path_);
  return std::uint64_t(pos);
}

void TBlockFile::Truncate() {
  if (TruncateHandle(Handle_, std::int64_t(Position())) != 0) Raise("cannot truncate", Path_);
}

std::ptrdiff_t TBlockFile::RawRead(void* buffer, std::size_t count) {
  for (;;) {
    auto n = ReadHandle(Handle_, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::ptrdiff_t TBlockFile::RawWrite(const void* buffer, std::size_t count) {
  for (;;) {
    auto n = WriteHandle(Handle_, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

std::size_t ReadBlock(TBlockFile& file, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    auto n = file.RawRead(buffer + done, count - done);
    if (n < 0) throw FileError(std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    done += std::size_t(n);
  }
  return done;
}

std::size_t WriteBlock(TBlockFile& file, const std::uint8_t* buffer, std::size_t count, bool& failed) {
  std::size_t done = 0;
  while (done < count) {
    auto n = file.RawWrite(buffer + done, count - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  if (done < count) failed = true;
  return done;
}

std::string Utf8Name(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

bool FileExistsQuiet(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void DeleteFileForce(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) return;
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove(path, ec);
}

namespace {

// "tmpXXXX.tmp", created exclusively so that two previews never share a file.
bool TryMakeTempFileIn(const fs::path& folder, fs::path& result) {
  std::random_device seed;
  std::mt19937 next(seed());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t n = next();
    std::string name = "tmp";
    for (int i = 0; i < 4; ++i) name += kHex[(n >> (4 * i)) & 15];
    name += ".tmp";
    fs::path candidate = folder / name;
    int fd = OpenHandle(candidate, kReadWrite | kExclusive);
    if (fd >= 0) {
      CloseHandle(fd);
      result = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

fs::path MakeTempFile(const fs::path& folder) {
  fs::path result;
  if (!folder.empty() && TryMakeTempFileIn(folder, result)) return result;
  // An install folder that normal users cannot write (Program Files, /usr/bin)
  // must not stop previews.
  std::error_code ec;
  fs::path fallback = fs::temp_directory_path(ec);
  if (!ec && TryMakeTempFileIn(fallback, result)) return result;
  Raise("cannot create a temporary file in", folder);
}

std::string LowerExtension(const fs::path& path) {
  std::string name = Utf8Name(path.filename());
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return ext;
}

}  // namespace thumbrix
