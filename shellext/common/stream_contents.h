// A stream's bytes in memory, for the handlers that Windows initialises with
// IInitializeWithStream: the core previews them as they are, so no file is
// made anywhere (the hosts that run these handlers promise no writable folder).
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace thumbrix::shell {

// What was read from a stream: its bytes and the name it reports (without
// any folder; its extension tells the core the format).
struct TStreamContents {
  std::shared_ptr<const std::vector<std::uint8_t>> Bytes;
  std::filesystem::path Name;
};

// The most bytes the core previews of a file named `name`: the cap of its
// kind (raster pictures 256 MiB, everything else 64 MiB); 0 when the core
// recognises no format by that name, so that nothing is read.
std::uint64_t ContentCap(const std::filesystem::path& name);

// Reads `stream` from its start into contents.Bytes, within ContentCap of the
// name IStream::Stat reports (set in contents.Name whatever happens). Nothing
// is read when the name is not recognised or Stat reports more than the cap;
// a stream holding more than it reported is read one byte past the cap and
// dropped. E_FAIL for those, the stream's own error when reading fails.
HRESULT ReadStreamContents(IStream* stream, TStreamContents& contents);

}  // namespace thumbrix::shell
