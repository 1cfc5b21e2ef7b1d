// A bounded private copy of a stream in a file that the core can open: the
// handlers initialised with IInitializeWithStream see no file name of their own.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace thumbrix::shell {

// The most bytes taken from a stream (64 MiB): far above any design file, and
// a picture larger than this is not previewed from a stream.
constexpr std::uint64_t kMaxStreamBytes = std::uint64_t(64) << 20;

// Holds a copy of a stream in a fresh folder of its own under the user's
// temporary folder; the destructor removes the file and the folder.
class TStreamCopy {
 public:
  TStreamCopy() = default;
  TStreamCopy(const TStreamCopy&) = delete;
  TStreamCopy& operator=(const TStreamCopy&) = delete;
  ~TStreamCopy();

  // Copies `stream` from its start into "stream" plus the extension of the
  // stream's own name (IStream::Stat), so that the core recognises the format.
  // E_FAIL when the stream holds more than `limit` bytes (then no file is
  // kept) or no folder can be made; the stream's own error when reading fails.
  HRESULT Copy(IStream* stream, std::uint64_t limit = kMaxStreamBytes);

  // The copy, and the stream's name (its file name, possibly empty).
  const std::filesystem::path& File() const { return File_; }
  const std::wstring& StreamName() const { return StreamName_; }

 private:
  void Remove();

  std::filesystem::path Folder_;
  std::filesystem::path File_;
  std::wstring StreamName_;
};

}  // namespace thumbrix::shell
