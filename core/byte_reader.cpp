#include "core/byte_reader.h"

#include "core/file_access.h"

namespace thumbrix {

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::uint64_t maxSize) {
  bytes.clear();
  TBlockFile file(path, TFileMode::ReadOnly);
  std::uint64_t size = file.Size();
  if (size > maxSize) return false;
  bytes.resize(std::size_t(size));
  // A file that shrinks while it is read yields what is there.
  bytes.resize(ReadBlock(file, bytes.data(), bytes.size()));
  return true;
}

}  // namespace thumbrix
