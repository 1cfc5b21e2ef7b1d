#include "shellext/common/stream_contents.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/byte_reader.h"
#include "preview/format_registry.h"
#include "preview/preview.h"

namespace thumbrix::shell {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// Reads what the stream holds from where it stands, stopping one byte past `cap`.
HRESULT ReadUpTo(IStream* stream, std::uint64_t cap, std::uint64_t reported, std::vector<std::uint8_t>& bytes) {
  bytes.reserve(std::size_t(reported) + 1);  // one more: the end shows without growing
  while (bytes.size() <= cap) {
    const std::size_t used = bytes.size();
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kReadChunk, cap + 1 - used));
    if (bytes.capacity() < used + want) {
      // The stream holds more than it reported: grow by half, never past the cap.
      bytes.reserve(std::size_t(std::min<std::uint64_t>(cap + 1, used + want + used / 2)));
    }
    bytes.resize(used + want);
    ULONG got = 0;
    const HRESULT read = stream->Read(bytes.data() + used, ULONG(want), &got);
    if (FAILED(read)) return read;
    bytes.resize(used + std::min<std::size_t>(got, want));  // a stream claiming more than asked
    if (got == 0 || read == S_FALSE) break;                 // the end
  }
  return bytes.size() > cap ? E_FAIL : S_OK;
}

}  // namespace

std::uint64_t ContentCap(const std::filesystem::path& name) {
  bool failed = false;
  const std::uint8_t code = LookupFormat(name, failed);
  if (failed || code == 0) return 0;
  return ReadCap(FormatKindOf(code));
}

HRESULT ReadStreamContents(IStream* stream, TStreamContents& contents) {
  contents.Bytes.reset();
  contents.Name.clear();
  if (!stream) return E_POINTER;
  try {
    STATSTG status = {};
    const bool stated = SUCCEEDED(stream->Stat(&status, STATFLAG_DEFAULT));
    if (stated && status.pwcsName) {
      const std::unique_ptr<wchar_t, decltype(&CoTaskMemFree)> name(status.pwcsName, &CoTaskMemFree);
      contents.Name = std::filesystem::path(name.get()).filename();
    }
    const std::uint64_t cap = ContentCap(contents.Name);
    const std::uint64_t reported = stated ? status.cbSize.QuadPart : 0;
    if (cap == 0 || reported > cap) return E_FAIL;
    const LARGE_INTEGER start = {};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);  // a stream that cannot seek is read from where it stands
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    const HRESULT read = ReadUpTo(stream, cap, reported, *bytes);
    if (FAILED(read)) return read;
    contents.Bytes = std::move(bytes);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace thumbrix::shell
