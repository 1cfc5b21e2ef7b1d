#include "core/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/file_names.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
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
int CloseFd(int fd) { return ::_close(fd); }
int ReadHandle(int fd, void* buffer, std::size_t count) { return ::_read(fd, buffer, unsigned(count)); }
int WriteHandle(int fd, const void* buffer, std::size_t count) { return ::_write(fd, buffer, unsigned(count)); }
int TruncateHandle(int fd, std::int64_t size) { return ::_chsize_s(fd, size) == 0 ? 0 : -1; }
constexpr int kReadOnly = _O_RDONLY;
constexpr int kReadWrite = _O_RDWR;
constexpr int kCreate = _O_CREAT;
#else
// Files we create are ours alone; a file opened for writing is never reached
// through a symbolic link.
int OpenHandle(const fs::path& path, int flags) {
  if ((flags & O_ACCMODE) != O_RDONLY) flags |= O_NOFOLLOW;
  return ::open(path.c_str(), flags | O_CLOEXEC, 0600);
}
std::int64_t SeekHandle(int fd, std::int64_t offset, int whence) { return ::lseek(fd, offset, whence); }
int CloseFd(int fd) { return ::close(fd); }
ssize_t ReadHandle(int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); }
ssize_t WriteHandle(int fd, const void* buffer, std::size_t count) { return ::write(fd, buffer, count); }
int TruncateHandle(int fd, std::int64_t size) { return ::ftruncate(fd, size); }
constexpr int kReadOnly = O_RDONLY;
constexpr int kReadWrite = O_RDWR;
constexpr int kCreate = O_CREAT;
#endif

// Cuts an open file to nothing, leaving it at offset 0. Only when it is not
// empty already: on ext4, cutting a file to nothing (even an empty one) makes
// its next close write the new contents out to disk, which would cost every
// temporary file a disk write.
bool EmptyOpenFile(int fd) {
  const std::int64_t size = SeekHandle(fd, 0, SEEK_END);
  if (size == 0) return true;
  return size > 0 && TruncateHandle(fd, 0) == 0 && SeekHandle(fd, 0, SEEK_SET) == 0;
}

[[noreturn]] void Raise(const char* what, const fs::path& path) {
  int error = errno;
  throw TFileError(std::string(what) + " " + Utf8Name(path) + ": " + std::strerror(error));
}

}  // namespace

TBlockFile::TBlockFile(const fs::path& path, TFileMode mode) : Path_(path) {
  int flags = kReadOnly;
  if (mode == TFileMode::ReadWrite) flags = kReadWrite;
  if (mode == TFileMode::Rewrite) flags = kReadWrite | kCreate;
#ifdef _WIN32
  if (mode != TFileMode::Rewrite) {
    // A folder is not a file to read.
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      errno = EISDIR;
      Raise("cannot open", path);
    }
  }
#endif
  Handle_ = OpenHandle(path, flags);
  if (Handle_ < 0) Raise("cannot open", path);
#ifndef _WIN32
  // A folder opens for reading here (for writing it fails by itself); it is
  // not a file to read. The size of a file opened only for reading is kept
  // from this one look.
  if (mode == TFileMode::ReadOnly) {
    struct stat st {};
    const bool measured = ::fstat(Handle_, &st) == 0;
    const int error = measured ? EISDIR : errno;
    if (!measured || S_ISDIR(st.st_mode)) {
      Close();
      errno = error;
      Raise(measured ? "cannot open" : "cannot measure", path);
    }
    ReadOnlySize_ = std::int64_t(st.st_size);
  }
#endif
  if (mode == TFileMode::Rewrite && !EmptyOpenFile(Handle_)) {
    const int error = errno;
    Close();
    errno = error;
    Raise("cannot empty", path);
  }
}

TBlockFile::~TBlockFile() { Close(); }

void TBlockFile::Close() {
  if (Handle_ >= 0) CloseFd(Handle_);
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
  if (ReadOnlySize_ >= 0) return std::uint64_t(ReadOnlySize_);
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
  // A file that already ends here is left alone: cutting it to its own size
  // still changes its times, a journal write on most file systems.
  const std::uint64_t position = Position();
  if (Size() == position) return;
  if (TruncateHandle(Handle_, std::int64_t(position)) != 0) Raise("cannot truncate", Path_);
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
    if (n < 0) throw TFileError(std::string("cannot read: ") + std::strerror(errno));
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

#ifdef _WIN32
namespace {

// A removable drive without media must not make Windows ask the user; the
// thread's own error mode, so that other threads are left alone.
class TQuietErrors {
 public:
  TQuietErrors() : Changed_(::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &Previous_)) {}
  ~TQuietErrors() {
    if (Changed_) ::SetThreadErrorMode(Previous_, nullptr);
  }
  TQuietErrors(const TQuietErrors&) = delete;
  TQuietErrors& operator=(const TQuietErrors&) = delete;

 private:
  DWORD Previous_ = 0;
  BOOL Changed_;
};

class THandle {
 public:
  explicit THandle(HANDLE handle) : Handle_(handle) {}
  ~THandle() {
    if (Handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(Handle_);
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  HANDLE Get() const { return Handle_; }

 private:
  HANDLE Handle_;
};

// Opens the name itself (FILE_FLAG_OPEN_REPARSE_POINT), not what a link
// there names, unless `flags` says otherwise; `access` 0 only looks.
HANDLE OpenName(const fs::path& path, DWORD access, DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

enum class TNameKind {
  Plain,         // a file on disk
  KeepsItsData,  // a file whose reparse point keeps its own data: a cloud placeholder, a deduplicated file
  Other,         // a link (the reparse points that name another file), a folder, a device
};

TNameKind KindOfName(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
    return TNameKind::Other;
  if (tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return TNameKind::Other;
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return TNameKind::Plain;
  return IsReparseTagNameSurrogate(tag.ReparseTag) ? TNameKind::Other : TNameKind::KeepsItsData;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace
#endif

bool FileExistsQuiet(const fs::path& path) {
  std::error_code ec;
#ifdef _WIN32
  TQuietErrors quiet;
#endif
  return fs::is_regular_file(path, ec);
}

bool PlainFileExistsQuiet(const fs::path& path) {
#ifdef _WIN32
  TQuietErrors quiet;
  THandle name(OpenName(path, 0, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS));
  return name.Get() != INVALID_HANDLE_VALUE && KindOfName(name.Get()) != TNameKind::Other;
#else
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
#endif
}

bool ReadPlainFile(const fs::path& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes, std::uint64_t* size) {
  bytes.clear();
#ifdef _WIN32
  TQuietErrors quiet;
  // The link itself is opened, not its target; a folder does not open at all.
  THandle name(OpenName(path, GENERIC_READ));
  if (name.Get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || !PlainFileExistsQuiet(path)) return false;
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : EIO;
    Raise("cannot open", path);
  }
  const TNameKind kind = KindOfName(name.Get());
  if (kind == TNameKind::Other) return false;
  // A file that keeps its data behind a reparse point is read as the file
  // system serves it, from the same file.
  THandle served(kind == TNameKind::KeepsItsData ? OpenName(path, GENERIC_READ, 0) : INVALID_HANDLE_VALUE);
  if (kind == TNameKind::KeepsItsData && (served.Get() == INVALID_HANDLE_VALUE || !SameFile(name.Get(), served.Get())))
    return false;
  const HANDLE file = kind == TNameKind::KeepsItsData ? served.Get() : name.Get();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    errno = EIO;
    Raise("cannot measure", path);
  }
  const std::uint64_t whole = std::uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  bytes.resize(std::size_t(std::min(whole, limit)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD got = 0;
    const DWORD want = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    if (!::ReadFile(file, bytes.data() + done, want, &got, nullptr)) {
      bytes.clear();
      errno = EIO;
      Raise("cannot read", path);
    }
    if (got == 0) break;
    done += got;
  }
#else
  // O_NONBLOCK: a pipe swapped in after a look must not hold the open up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EMLINK) return false;
    Raise("cannot open", path);
  }
  struct TFd {
    int Fd;
    ~TFd() { ::close(Fd); }
  } file{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) Raise("cannot measure", path);
  if (!S_ISREG(st.st_mode)) return false;
  const std::uint64_t whole = std::uint64_t(st.st_size);
  bytes.resize(std::size_t(std::min(whole, limit)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      bytes.clear();
      Raise("cannot read", path);
    }
    if (got == 0) break;
    done += std::size_t(got);
  }
#endif
  // A file that shrinks while it is read yields what is there.
  bytes.resize(done);
  if (size) *size = whole;
  return true;
}

void DeleteFileForce(const fs::path& path) {
#ifndef _WIN32
  // Permissions on the file do not stop an unlink, and an unlink never
  // removes a folder: one call does it all.
  ::unlink(path.c_str());
#else
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) return;
  if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove(path, ec);
#endif
}

}  // namespace thumbrix
