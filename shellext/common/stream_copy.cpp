/*
 * Copies an IStream into a temporary file that the core can open by path. Each copy goes into a
 * new owner-only folder of its own. Copy first removes any earlier copy, then reads the stream in
 * 64 KiB chunks into a file that must not already exist, enforcing the byte limit. On any failure
 * it calls Remove, and the destructor calls it too, deleting the file before the folder.
 */
#include "shellext/common/stream_copy.h"

#include <vector>

#include "core/file_access.h"

namespace thumbrix::shell {
namespace {

// Closes a file handle on scope exit.
struct TFileHandle {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  ~TFileHandle() {
    if (Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
};

// The name the stream reports, without any folder.
std::wstring NameOf(IStream* stream) {
  STATSTG status = {};
  // When Stat fails, the name is empty and the copy is called plain "stream", with no extension.
  if (FAILED(stream->Stat(&status, STATFLAG_DEFAULT))) return {};
  std::wstring name;
  if (status.pwcsName) {
    name = std::filesystem::path(status.pwcsName).filename().wstring();
    // Stat allocates pwcsName with the COM task allocator, so it is freed once its file name has
    // been copied.
    CoTaskMemFree(status.pwcsName);
  }
  return name;
}

// A new owner-only folder under the user's temporary folder.
std::filesystem::path MakePrivateFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // A result above MAX_PATH is the size the buffer would have needed, so the path read is not
  // whole.
  if (length == 0 || length > MAX_PATH) return {};
  return CreatePrivateFolderIn(std::filesystem::path(std::wstring(temp, length)));
}

}  // namespace

TStreamCopy::~TStreamCopy() { Remove(); }

void TStreamCopy::Remove() {
  // The file must be deleted first, because RemoveDirectoryW fails on a folder that still holds
  // it.
  if (!File_.empty()) DeleteFileW(File_.c_str());
  if (!Folder_.empty()) RemoveDirectoryW(Folder_.c_str());
  File_.clear();
  Folder_.clear();
}

HRESULT TStreamCopy::Copy(IStream* stream, std::uint64_t limit) {
  Remove();
  if (!stream) return E_POINTER;
  StreamName_ = NameOf(stream);
  const LARGE_INTEGER start = {};
  // A stream that cannot seek is read from where it stands.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);

  Folder_ = MakePrivateFolder();
  if (Folder_.empty()) return E_FAIL;
  // A stream named "a.pes" gives "stream.pes", so the core recognises the format by its extension.
  File_ = Folder_ / (L"stream" + std::filesystem::path(StreamName_).extension().wstring());
  TFileHandle file;
  file.Handle = CreateFileW(File_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file.Handle == INVALID_HANDLE_VALUE) {
    // File_ is cleared first, so that Remove deletes only the folder and not a file this call
    // never created.
    File_.clear();
    Remove();
    return E_FAIL;
  }

  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t copied = 0;
  HRESULT result = S_OK;
  for (;;) {
    ULONG got = 0;
    const HRESULT read = stream->Read(buffer.data(), ULONG(buffer.size()), &got);
    if (FAILED(read)) {
      result = read;
      break;
    }
    if (got > buffer.size()) got = ULONG(buffer.size());  // a stream claiming more than asked
    if (got == 0) break;
    copied += got;
    // The check runs before writing, so the chunk that crosses the limit is never written. A
    // stream of exactly `limit` bytes still passes.
    if (copied > limit) {
      result = E_FAIL;
      break;
    }
    DWORD written = 0;
    if (!WriteFile(file.Handle, buffer.data(), got, &written, nullptr) || written != got) {
      result = E_FAIL;
      break;
    }
    // Under S_FALSE, the bytes already read are written before the loop stops.
    if (read == S_FALSE) break;  // end of stream
  }
  // The handle was opened with no sharing, so it is closed before Remove tries to delete the file.
  // Resetting it also keeps TFileHandle from closing it a second time.
  CloseHandle(file.Handle);
  file.Handle = INVALID_HANDLE_VALUE;
  if (FAILED(result)) Remove();
  return result;
}

}  // namespace thumbrix::shell
