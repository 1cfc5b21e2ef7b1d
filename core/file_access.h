// File routines every stage of the core uses: untyped block reads and writes,
// a quiet existence test, reads that follow no link and a forced delete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace thumbrix {

// An input/output error other than a short write. It leaves the preview call.
class TFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TFileMode {
  ReadOnly,   // existing file, reading
  ReadWrite,  // existing file, reading and writing
  Rewrite,    // created or emptied, reading and writing
};

// An open untyped file (record size 1). The open mode is chosen per open, not
// through process-wide state, so previews on several threads never disturb
// each other. Closes on destruction.
class TBlockFile {
 public:
  TBlockFile(const std::filesystem::path& path, TFileMode mode);  // throws TFileError
  ~TBlockFile();
  TBlockFile(const TBlockFile&) = delete;
  TBlockFile& operator=(const TBlockFile&) = delete;

  std::uint64_t Size() const;       // throws TFileError
  void Seek(std::uint64_t offset);  // throws TFileError
  std::uint64_t Position() const;   // throws TFileError
  void Truncate();                  // cuts the file at the current position; throws TFileError
  void Close();                     // idempotent

  // Raw transfers; used by ReadBlock and WriteBlock.
  std::ptrdiff_t RawRead(void* buffer, std::size_t count);
  std::ptrdiff_t RawWrite(const void* buffer, std::size_t count);

 private:
  int Handle_ = -1;
  std::int64_t ReadOnlySize_ = -1;  // measured at the open of a file only read, else -1
  std::filesystem::path Path_;
};

// Reads up to `count` bytes; fewer at the end of the file. Throws TFileError on
// an input/output error.
std::size_t ReadBlock(TBlockFile& file, std::uint8_t* buffer, std::size_t count);

// Writes `count` bytes and returns how many were written. Never throws: a
// shortfall (full disk, failed write) sets `failed`; the flag is never cleared.
std::size_t WriteBlock(TBlockFile& file, const std::uint8_t* buffer, std::size_t count, bool& failed);

// True when a regular file exists at `path`. Never throws, never asks the user.
bool FileExistsQuiet(const std::filesystem::path& path);

// True when `path` itself is a regular file: not a symbolic link (nor, on
// Windows, a junction or mount point; a file kept behind another reparse
// point, as cloud placeholders are, counts), a folder, a device or a pipe. A
// link among the folders above it is followed. Never throws, never asks the
// user.
bool PlainFileExistsQuiet(const std::filesystem::path& path);

// Reads at most `limit` bytes from the start of `path` into `bytes` when
// `path` itself is a regular file, as PlainFileExistsQuiet says; it is opened
// without following a link in its last component and checked again through
// the open handle, so that a link swapped in after a look is not read either.
// `size`, when given, gets the file's whole size. False (`bytes` empty) when
// there is no such file or it is not a plain one; throws TFileError when it is
// one that cannot be opened or read.
bool ReadPlainFile(const std::filesystem::path& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes,
                   std::uint64_t* size = nullptr);

// Deletes `path`, clearing a read-only attribute first. Every error is swallowed.
void DeleteFileForce(const std::filesystem::path& path);

}  // namespace thumbrix
