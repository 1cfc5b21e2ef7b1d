// VorlenTp as Windows' isolated thumbnail surrogate uses it: the file comes as
// a stream (IInitializeWithStream), the picture through IThumbnailProvider.
#include <windows.h>
#include <propsys.h>
#include <thumbcache.h>

#include <fstream>
#include <iterator>

#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

constexpr std::uint64_t kDesignCap = std::uint64_t(64) << 20;

// A provider initialised with `stream` (which it keeps; the caller's reference is dropped).
IThumbnailProvider* MakeProvider(const TExtensionDll& dll, IStream* stream) {
  TComPtr<IStream> held(stream);
  TComPtr<IInitializeWithStream> init(
      dll.Create<IInitializeWithStream>(kThumbnailProviderClsid, IID_IInitializeWithStream));
  REQUIRE(init);
  REQUIRE(init->Initialize(stream, STGM_READ) == S_OK);
  IThumbnailProvider* provider = nullptr;
  REQUIRE(init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&provider)) == S_OK);
  return provider;
}

// The pixels of a thumbnail as the thumbnail cache takes them: straight from
// the DIB section's bits, read as 32 bits a pixel with the top row first and
// every fourth byte 255 (opaque, as WTSAT_RGB leaves it unused); the callers
// compare them with the core's rows, which a bottom-up section would show
// upside down. GDI's own readers (GetDIBits) turn any layout into the one
// asked for, and GetObject reports the height of either as positive.
bool ReadThumbnailBits(HBITMAP handle, thumbrix::TBitmap& got) {
  DIBSECTION section = {};
  if (GetObjectW(handle, sizeof section, &section) != int(sizeof section)) return false;
  const BITMAP& bits = section.dsBm;
  CHECK_EQ(int(bits.bmBitsPixel), 32);
  CHECK_EQ(bits.bmWidthBytes, 4 * bits.bmWidth);
  if (bits.bmBitsPixel != 32 || !bits.bmBits || bits.bmHeight <= 0) return false;
  got.Resize(bits.bmWidth, bits.bmHeight);
  bool opaque = true;
  for (int y = 0; y < bits.bmHeight; ++y) {
    const auto* in = static_cast<const std::uint8_t*>(bits.bmBits) + std::size_t(y) * 4 * bits.bmWidth;
    std::uint8_t* out = got.Row(y);
    for (int x = 0; x < bits.bmWidth; ++x, in += 4, out += 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      opaque = opaque && in[3] == 255;
    }
  }
  CHECK(opaque);
  return true;
}

// The thumbnail of `stream` at cx, read back; the result of GetThumbnail. A
// failure hands back no bitmap.
HRESULT Thumbnail(const TExtensionDll& dll, IStream* stream, UINT cx, thumbrix::TBitmap& got) {
  TComPtr<IThumbnailProvider> provider(MakeProvider(dll, stream));
  HBITMAP handle = reinterpret_cast<HBITMAP>(1);
  WTS_ALPHATYPE alpha = WTSAT_ARGB;
  const HRESULT result = provider->GetThumbnail(cx, &handle, &alpha);
  if (result == S_OK) {
    CHECK(alpha == WTSAT_RGB);
    CHECK(ReadThumbnailBits(handle, got));
    CHECK(DeleteObject(handle));
  } else {
    CHECK(handle == nullptr);
  }
  return result;
}

}  // namespace

WTEST(ThumbnailProviderEqualsTheCoreRenderingOfEveryFamily) {
  struct TCase {
    const char* Folder;
    const char* Name;
    UINT Size;
  };
  const TCase cases[] = {
      {"dst", "libemb__Star.DST", 96},  {"dst", "libemb__shamrockin.dst", 256}, {"exp", "libemb__Star.EXP", 120},
      {"jef", "libemb__Star.JEF", 64},  {"pes", "embmod__sample1.pes", 200},    {"png", "pillow__hopper.png", 96},
      {"bmp", "pillow__rgb24.bmp", 48}, {"jpg", "pillow__flower.jpg", 160},
  };
  TExtensionDll dll(L"VorlenTp.dll");
  for (const TCase& row : cases) {
    SCOPED_CASE(std::string(row.Name) + " " + std::to_string(row.Size));
    const fs::path file = Sample(row.Folder, row.Name);
    const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, int(row.Size), int(row.Size), false);
    REQUIRE(!expected.Failed);
    thumbrix::TBitmap got;
    REQUIRE(Thumbnail(dll, MakeFileStream(file), row.Size, got) == S_OK);
    CHECK(got.Width <= int(row.Size) && got.Height <= int(row.Size));
    CHECK(got.Width == int(row.Size) || got.Height == int(row.Size) ||
          std::string(row.Folder) == "bmp");  // a small picture is not enlarged
    CHECK(SamePixels(got, expected.Bitmap));
  }
  CHECK(dll.CanUnloadNow() == S_OK);
}

WTEST(ThumbnailProviderIgnoresCompanionColourFiles) {
  // The extractor reads the colour file beside the design; from a stream there
  // is none, so the provider draws what the design file alone says.
  TExtensionDll dll(L"VorlenTp.dll");
  const fs::path folder = ScratchFolder(L"provider-colours");
  CopySample(Sample("dst", "libemb__shamrockin.dst"), folder / L"shamrock.dst");
  CopySample(Sample("rgb", "libemb__shamrockin.rgb"), folder / L"shamrock.rgb");
  const fs::path design = folder / L"shamrock.dst";
  const thumbrix::TBitmap alone = RenderFittedWithCore(design, 128, 128, false).Bitmap;
  REQUIRE(!SamePixels(alone, RenderFittedWithCore(design, 128, 128, true).Bitmap));
  thumbrix::TBitmap got;
  REQUIRE(Thumbnail(dll, MakeFileStream(design), 128, got) == S_OK);
  CHECK(SamePixels(got, alone));
}

// A companion colour file beside a design that is a symbolic link counts as
// none, whatever it points to; the same file copied there is read.
WTEST(CompanionColourFileThatIsALinkCountsAsNone) {
  const fs::path folder = ScratchFolder(L"companion-link"), elsewhere = ScratchFolder(L"companion-link-target");
  CopySample(Sample("dst", "libemb__shamrockin.dst"), folder / L"shamrock.dst");
  CopySample(Sample("rgb", "libemb__shamrockin.rgb"), elsewhere / L"colours.rgb");
  const fs::path design = folder / L"shamrock.dst", companion = folder / L"shamrock.rgb";
  const thumbrix::TBitmap alone = RenderFittedWithCore(design, 128, 128, false).Bitmap;
  if (!::CreateSymbolicLinkW(companion.c_str(), (elsewhere / L"colours.rgb").c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    throw TSkip("symbolic links cannot be made here");
  CHECK(SamePixels(RenderFittedWithCore(design, 128, 128, true).Bitmap, alone));
  const fs::path twin = folder / L"twin.dst";
  CopySample(design, twin);
  CopySample(elsewhere / L"colours.rgb", folder / L"twin.rgb");
  CHECK(!SamePixels(RenderFittedWithCore(twin, 128, 128, true).Bitmap, alone));
}

WTEST(ThumbnailProviderFailsForWhatItCannotPreview) {
  // No picture of the type's icon: Explorer shows the icon itself and caches
  // no thumbnail for the file.
  struct TCase {
    const wchar_t* Name;
    std::string Content;
  };
  const TCase cases[] = {
      {L"broken.dst", std::string(40, '\x7f')},
      {L"DESIGN.PES", "#PES0001 not really"},
      {L"", std::string(64, 'x')},  // no name: nothing to recognise it by
      {L"notes.txt", "not a design"},
  };
  TExtensionDll dll(L"VorlenTp.dll");
  for (const TCase& row : cases) {
    SCOPED_CASE(Narrow(row.Name));
    thumbrix::TBitmap got;
    CHECK(FAILED(Thumbnail(dll, MakeStream(row.Content, row.Name), 100, got)));
  }
}

WTEST(ThumbnailProviderReadsNamesOutsideTheAnsiCodePage) {
  TExtensionDll dll(L"VorlenTp.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  thumbrix::TBitmap got;
  const wchar_t* name = L"Stern \u00fc \u523a\u7e4d \u0417\u0432\u0435\u0437\u0434\u0430.dst";
  REQUIRE(Thumbnail(dll, MakeStream(bytes, name), 80, got) == S_OK);
  CHECK(SamePixels(got, RenderFittedWithCore(file, 80, 80, false).Bitmap));
}

WTEST(ThumbnailProviderTakesAtMostTheCapFromAStream) {
  // The stream is read into memory within the core's cap for the kind of
  // file its name gives: refused unread when Stat reports more, read to one
  // byte past the cap and refused when it holds more than it reported.
  struct TCase {
    const wchar_t* Name;
    std::uint64_t Size;
    std::uint64_t Reported;
    std::uint64_t MostRead;
  };
  constexpr std::uint64_t kPictureCap = std::uint64_t(256) << 20;
  const TCase cases[] = {
      {L"huge.dst", 3 * kDesignCap, 3 * kDesignCap, 0},
      {L"huge.png", kPictureCap + 1, kPictureCap + 1, 0},
      {L"huge.dst", kDesignCap + 5, 0, kDesignCap + 1},     // size unknown
      {L"huge.jef", 2 * kDesignCap, 4096, kDesignCap + 1},  // size told wrong
      {L"unknown.xyz", 4096, 4096, 0},                      // no format by that name
  };
  TExtensionDll dll(L"VorlenTp.dll");
  for (const TCase& row : cases) {
    SCOPED_CASE(Narrow(row.Name) + " " + std::to_string(row.Reported));
    std::uint64_t read = 0;
    thumbrix::TBitmap got;
    CHECK(FAILED(Thumbnail(dll, MakeGeneratedStream(row.Size, row.Name, &read, row.Reported), 64, got)));
    CHECK_EQ(read, row.MostRead);
  }
}

WTEST(ThumbnailProvidersOnTwoThreadsAtOnceMatch) {
  // The surrogate draws on several threads at once.
  TExtensionDll dll(L"VorlenTp.dll");
  const fs::path files[] = {Sample("dst", "libemb__Star.DST"), Sample("jef", "libemb__Star.JEF")};
  thumbrix::TBitmap expected[2];
  for (int i = 0; i < 2; ++i) expected[i] = RenderFittedWithCore(files[i], 90, 90, false).Bitmap;
  const std::array<int, 2> mismatches = MismatchesOnTwoThreads(6, [&](int which) {
    TComPtr<IStream> stream(MakeFileStream(files[which]));
    TComPtr<IInitializeWithStream> init(
        dll.Create<IInitializeWithStream>(kThumbnailProviderClsid, IID_IInitializeWithStream));
    IThumbnailProvider* provider = nullptr;
    HBITMAP handle = nullptr;
    WTS_ALPHATYPE alpha;
    thumbrix::TBitmap got;
    const bool same = init && init->Initialize(stream.Get(), STGM_READ) == S_OK &&
                      init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&provider)) == S_OK &&
                      provider->GetThumbnail(90, &handle, &alpha) == S_OK && ReadBitmap(handle, got) &&
                      SamePixels(got, expected[which]);
    if (handle) DeleteObject(handle);
    if (provider) provider->Release();
    return same;
  });
  CHECK_EQ(mismatches[0], 0);
  CHECK_EQ(mismatches[1], 0);
}

WTEST(ThumbnailProviderFollowsTheInitialisationProtocol) {
  TExtensionDll dll(L"VorlenTp.dll");
  {
    TComPtr<IInitializeWithStream> init(
        dll.Create<IInitializeWithStream>(kThumbnailProviderClsid, IID_IInitializeWithStream));
    REQUIRE(init);
    IThumbnailProvider* raw = nullptr;
    REQUIRE(init->QueryInterface(__uuidof(IThumbnailProvider), reinterpret_cast<void**>(&raw)) == S_OK);
    TComPtr<IThumbnailProvider> provider(raw);
    HBITMAP handle = reinterpret_cast<HBITMAP>(1);
    WTS_ALPHATYPE alpha = WTSAT_RGB;
    CHECK(provider->GetThumbnail(64, &handle, &alpha) == E_UNEXPECTED);  // no stream yet
    CHECK(handle == nullptr);
    CHECK(init->Initialize(nullptr, STGM_READ) == E_INVALIDARG);
    TComPtr<IStream> stream(MakeFileStream(Sample("dst", "libemb__Star.DST")));
    CHECK(init->Initialize(stream.Get(), STGM_READ) == S_OK);
    CHECK(init->Initialize(stream.Get(), STGM_READ) == HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    CHECK(provider->GetThumbnail(64, nullptr, &alpha) == E_POINTER);
    CHECK(provider->GetThumbnail(0, &handle, &alpha) == E_INVALIDARG);
    // Asked twice, the stream is read from its start each time.
    for (int round = 0; round < 2; ++round) {
      REQUIRE(provider->GetThumbnail(64, &handle, &alpha) == S_OK);
      thumbrix::TBitmap got;
      CHECK(ReadThumbnailBits(handle, got));
      DeleteObject(handle);
      CHECK(SamePixels(got, RenderFittedWithCore(Sample("dst", "libemb__Star.DST"), 64, 64, false).Bitmap));
    }
  }
  CHECK(dll.CanUnloadNow() == S_OK);
}

}  // namespace wintest

namespace wintest {

WTEST(ThumbnailProviderOfEverySampleIsTheCoreRenderingOrAFailure) {
  // Whatever a stream holds, the provider answers with the core's own picture
  // (drawn without companion colour files) or, where the core fails, E_FAIL.
  TExtensionDll dll(L"VorlenTp.dll");
  const int files = ForEachSample([&](const fs::path& file) {
    thumbrix::TBitmap got;
    const HRESULT result = Thumbnail(dll, MakeFileStream(file), 96, got);
    const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, 96, 96, false);
    if (expected.Failed) {
      CHECK(result == E_FAIL);
      return;
    }
    if (!CHECK(result == S_OK)) return;
    CHECK(got.Width <= 96 && got.Height <= 96);
    CHECK(SamePixels(got, expected.Bitmap));
  });
  CHECK(files > 100);
}

}  // namespace wintest
