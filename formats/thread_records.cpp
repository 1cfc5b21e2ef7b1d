#include "formats/thread_records.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "formats/colour_data.h"

namespace thumbrix {

namespace {

// What precedes the thread list of PES versions 5 and 6: the header's first
// 12 bytes and 4 more, five texts (name, category, author, keywords,
// comments), a fixed run, the picture file's name, another fixed run, and the
// counts of programmable fills, motifs and feather patterns.
constexpr std::uint64_t kPesTextsAt = 16;
constexpr int kPesDescriptionTexts = 5;
constexpr std::uint64_t kPesRunVersion5 = 24;
constexpr std::uint64_t kPesRunVersion6 = 36;
constexpr std::uint64_t kPesRunBeforeCounts = 24;
constexpr int kPesObjectCounts = 3;
// Within a thread record: the colour (3 bytes) and 5 bytes unknown here.
constexpr std::uint64_t kPesThreadFixed = 8;

std::string PesText(TByteReader& in) { return ReadThreadText(in, in.U8()); }

}  // namespace

std::string ReadThreadText(TByteReader& in, std::size_t length) {
  const std::size_t kept = std::min({length, kMaxThreadText, in.Remaining()});
  auto bytes = in.Bytes(kept);
  in.Skip(length - kept);
  std::string text(bytes.begin(), bytes.end());
  // Writers pad with NULs and blanks.
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<TStoredThread> ReadPesThreads(std::span<const std::uint8_t> file) {
  TByteReader in(file);
  auto magic = in.Bytes(8);
  const std::string_view version(reinterpret_cast<const char*>(magic.data()), magic.size());
  std::uint64_t run = 0;
  if (version == "#PES0050" || version == "#PES0055" || version == "#PES0056")
    run = kPesRunVersion5;
  else if (version == "#PES0060")
    run = kPesRunVersion6;
  else
    return {};
  in.Seek(kPesTextsAt);
  for (int i = 0; i < kPesDescriptionTexts; ++i) in.Skip(in.U8());
  in.Skip(run);
  in.Skip(in.U8());
  in.Skip(kPesRunBeforeCounts);
  for (int i = 0; i < kPesObjectCounts; ++i)
    if (in.U16LE() != 0) return {};
  const std::size_t count = in.U16LE();
  std::vector<TStoredThread> threads;
  // The palette holds no more; a record cut short by the end of the file is not taken.
  for (std::size_t i = 0; i < count && i < kPaletteEntries && !in.Overrun(); ++i) {
    TStoredThread t;
    t.Number = PesText(in);
    in.Skip(kPesThreadFixed);
    t.Name = PesText(in);
    t.Brand = PesText(in);
    std::string chart = PesText(in);
    if (t.Brand.empty()) t.Brand = std::move(chart);
    if (in.Overrun()) break;
    // Control characters mean the list is not where this layout puts it.
    for (const std::string* text : {&t.Number, &t.Name, &t.Brand})
      if (std::any_of(text->begin(), text->end(), [](char c) { return std::uint8_t(c) < 0x20 || c == 0x7F; }))
        return {};
    threads.push_back(std::move(t));
  }
  return threads;
}

std::vector<TStoredThread> PesThreadsPerBlock(const std::vector<TStoredThread>& threads,
                                              const std::string& pecColours) {
  const std::size_t blocks = std::min(pecColours.size(), kPaletteEntries);
  if (threads.empty() || blocks == 0) return {};
  std::vector<TStoredThread> perBlock(blocks + 1);
  // The maker's software writes each thread's PEC colour number where the
  // name goes: when every block finds its number there, that decides.
  bool byNumber = true;
  for (std::size_t pos = 1; pos <= blocks && byNumber; ++pos) {
    const std::string number = std::to_string(std::uint8_t(pecColours[pos - 1]));
    auto match = std::find_if(threads.begin(), threads.end(), [&](const TStoredThread& t) { return t.Name == number; });
    if (match == threads.end())
      byNumber = false;
    else
      perBlock[pos] = *match;
  }
  if (byNumber) return perBlock;
  if (threads.size() >= blocks) {
    std::copy_n(threads.begin(), blocks, perBlock.begin() + 1);
  } else {
    // The k-th distinct colour number takes the k-th thread.
    std::array<int, 256> threadOf;
    threadOf.fill(-1);
    std::size_t next = 0;
    for (std::size_t pos = 1; pos <= blocks; ++pos) {
      int& t = threadOf[std::uint8_t(pecColours[pos - 1])];
      if (t < 0 && next < threads.size()) t = int(next++);
      if (t >= 0) perBlock[pos] = threads[std::size_t(t)];
    }
  }
  if (!AnyStoredThread(perBlock)) return {};
  return perBlock;
}

bool AnyStoredThread(const std::vector<TStoredThread>& threads) {
  return std::any_of(threads.begin(), threads.end(),
                     [](const TStoredThread& t) { return !t.Name.empty() || !t.Brand.empty() || !t.Number.empty(); });
}

}  // namespace thumbrix
