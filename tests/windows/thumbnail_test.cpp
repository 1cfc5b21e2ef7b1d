// VorlenTh as Explorer's thumbnail view uses it: IPersistFile::Load,
// IExtractImage::GetLocation, Extract and GetDateStamp.
#include <windows.h>
#include <shobjidl.h>

#include <fstream>

#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

// Builds the thumbnail handler and loads name into it; a failed Load releases the handler before
// REQUIRE reports it, and on success the caller owns the one returned reference.
IPersistFile* LoadHandler(const TExtensionDll& dll, const fs::path& name) {
  IPersistFile* file = dll.Create<IPersistFile>(kThumbnailsClsid, IID_IPersistFile);
  REQUIRE(file);
  if (file->Load(name.c_str(), STGM_READ) != S_OK) {
    file->Release();
    REQUIRE(!"IPersistFile::Load");
  }
  return file;
}

IExtractImage2* QueryExtractImage(IPersistFile* file) {
  IExtractImage2* image = nullptr;
  REQUIRE(file->QueryInterface(IID_IExtractImage2, reinterpret_cast<void**>(&image)) == S_OK);
  return image;
}

// File is declared before Image, so it is built first, which Image's query needs, and is released
// after it.
struct THandler {
  TComPtr<IPersistFile> File;
  TComPtr<IExtractImage2> Image;
  THandler(const TExtensionDll& dll, const fs::path& name)
      : File(LoadHandler(dll, name)), Image(QueryExtractImage(File.Get())) {}
  // The path, priority and flags written back are thrown away here; the test below checks them.
  HRESULT Locate(int width, int height) {
    wchar_t path[MAX_PATH * 2];
    DWORD priority = 7, flags = IEIFLAG_ASYNC;
    const SIZE size = {width, height};
    return Image->GetLocation(path, MAX_PATH * 2, &priority, &size, 24, &flags);
  }
};

// Extracts at width x height and reads the bitmap; the caller deletes `handle`.
HRESULT ExtractAt(THandler& handler, int width, int height, HBITMAP& handle) {
  // Cleared first so the caller sees null when Extract hands back no bitmap.
  handle = nullptr;
  REQUIRE(handler.Locate(width, height) == S_OK);
  return handler.Image->Extract(&handle);
}

// Binary mode writes the bytes as given, so contents such as \x7f reach the file unchanged.
void WriteFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

}  // namespace

WTEST(ThumbnailGetLocationCopiesNameAndClearsAsyncFlag) {
  TExtensionDll dll(L"VorlenTh.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  THandler handler(dll, file);
  const std::wstring name = file.wstring();

  wchar_t full[MAX_PATH * 2];
  DWORD priority = 7;
  DWORD flags = IEIFLAG_ASYNC | IEIFLAG_ORIGSIZE;
  const SIZE size = {120, 90};
  CHECK(handler.Image->GetLocation(full, MAX_PATH * 2, &priority, &size, 24, &flags) == S_OK);
  CHECK(std::wstring(full) == name);
  // Priority comes back as 0, and only IEIFLAG_ASYNC is cleared: ASYNC | ORIGSIZE leaves ORIGSIZE.
  CHECK_EQ(priority, 0u);
  CHECK_EQ(flags, DWORD(IEIFLAG_ORIGSIZE));

  // A short buffer gets the name cut to fit, with its terminating zero.
  wchar_t shortBuffer[11];
  wmemset(shortBuffer, L'#', 11);
  flags = IEIFLAG_SCREEN;
  // The count is 10 of the 11 slots, so the name is cut to 9 characters plus a zero at index 9; a
  // null priority pointer is accepted.
  CHECK(handler.Image->GetLocation(shortBuffer, 10, nullptr, &size, 24, &flags) == S_OK);
  CHECK(std::wstring(shortBuffer) == name.substr(0, 9));
  // Index 10 lies past the count, so its '#' must survive.
  CHECK(shortBuffer[10] == L'#');
  CHECK_EQ(flags, DWORD(IEIFLAG_SCREEN));

  // The handler is read-only: class ID, saving and the current file name are not implemented, and
  // it never reports changes.
  IPersist* persist = nullptr;
  REQUIRE(handler.File->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)) == S_OK);
  CLSID ignored;
  CHECK(persist->GetClassID(&ignored) == E_NOTIMPL);
  persist->Release();
  CHECK(handler.File->IsDirty() == S_FALSE);
  CHECK(handler.File->Save(nullptr, FALSE) == E_NOTIMPL);
  CHECK(handler.File->SaveCompleted(nullptr) == E_NOTIMPL);
  LPOLESTR current = nullptr;
  CHECK(handler.File->GetCurFile(&current) == E_NOTIMPL);
}

WTEST(ThumbnailExtractEqualsTheCoreRenderingAtEachSize) {
  struct TCase {
    const char* Folder;
    const char* Name;
    int Width, Height;
  };
  const TCase cases[] = {
      {"dst", "libemb__Star.DST", 96, 96},
      {"dst", "libemb__Star.DST", 256, 160},
      {"dst", "libemb__shamrockin.dst", 32, 48},
      {"dst", "pembroider__Hello_PEmbroider.dst", 120, 120},
  };
  TExtensionDll dll(L"VorlenTh.dll");
  for (const TCase& row : cases) {
    SCOPED_CASE(std::string(row.Name) + " " + std::to_string(row.Width) + "x" + std::to_string(row.Height));
    const fs::path file = Sample(row.Folder, row.Name);
    // Extract must return exactly the requested size, so the expectation is the core's rendering
    // at that same width and height.
    const thumbrix::PreviewRequest expected = RenderWithCore(file, row.Width, row.Height, false);
    REQUIRE(!expected.Failed);
    THandler handler(dll, file);
    HBITMAP handle = nullptr;
    REQUIRE(ExtractAt(handler, row.Width, row.Height, handle) == S_OK);
    thumbrix::TBitmap got;
    CHECK(ReadBitmap(handle, got));
    CHECK_EQ(got.Width, row.Width);
    CHECK_EQ(got.Height, row.Height);
    CHECK(SamePixels(got, expected.Bitmap));
    DeleteObject(handle);
  }
}

WTEST(ThumbnailBitmapOutlivesTheHandler) {
  TExtensionDll dll(L"VorlenTh.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  HBITMAP handle = nullptr;
  {
    THandler handler(dll, file);
    REQUIRE(ExtractAt(handler, 64, 64, handle) == S_OK);
  }
  // With the handler released the DLL can unload, yet the bitmap below is still readable and
  // deletable: the HBITMAP belongs to the caller.
  CHECK(dll.CanUnloadNow() == S_OK);
  thumbrix::TBitmap got;
  CHECK(ReadBitmap(handle, got));
  CHECK(SamePixels(got, RenderWithCore(file, 64, 64, false).Bitmap));
  CHECK(DeleteObject(handle));
}

WTEST(ThumbnailShowsTheFileTypeIconWhenThePreviewFails) {
  // Rows: file name, content, colour the icon must show (our own icons' family
  // colours; the shell's icons are only required to be drawn).
  struct TCase {
    const wchar_t* Name;
    std::string Content;
    bool OwnIcon;
    std::uint8_t Red, Green, Blue;
  };
  const TCase cases[] = {
      {L"broken.dst", std::string(40, '\x7f'), true, 255, 0, 0},  // DST family: red band
      {L"DESIGN.PES", "#PES0001 not really", true, 0, 0, 255},    // Brother family: blue
      {L"archive.zip", "PK\x03\x04", false, 0, 0, 0},
      {L"notes.txt", "hello", false, 0, 0, 0},
  };
  TExtensionDll dll(L"VorlenTh.dll");
  const fs::path folder = ScratchFolder(L"thumbnail-icons");
  for (const TCase& row : cases) {
    SCOPED_CASE(Narrow(row.Name));
    const fs::path file = folder / row.Name;
    WriteFile(file, row.Content);
    THandler handler(dll, file);
    HBITMAP handle = nullptr;
    const HRESULT result = ExtractAt(handler, 100, 80, handle);
    // Only the shell's icons may be missing; a file type with its own icon must always produce a
    // bitmap.
    if (!row.OwnIcon && result == S_FALSE) continue;  // the shell may know no icon for it
    REQUIRE(result == S_OK);
    thumbrix::TBitmap got;
    REQUIRE(ReadBitmap(handle, got));
    DeleteObject(handle);
    CHECK_EQ(got.Width, 100);
    CHECK_EQ(got.Height, 80);
    // White field, icon in the middle.
    CHECK(got.Row(0)[0] == 255 && got.Row(79)[3 * 99] == 255);
    bool drawn = false;
    // The 32 x 32 window x 34..65, y 24..55 is centred in 100 x 80: (100 - 32) / 2 = 34 and (80 -
    // 32) / 2 = 24; any blue byte below 255 there counts as drawn.
    for (int y = 24; y < 56; ++y) {
      for (int x = 34; x < 66; ++x) drawn = drawn || got.Row(y)[3 * x] != 255;
    }
    CHECK(drawn);
    // HasColour needs an exact match, so the icon must contain that pure colour somewhere.
    if (row.OwnIcon) CHECK(HasColour(got, row.Red, row.Green, row.Blue));
  }
}

WTEST(ThumbnailOpensNamesOutsideTheAnsiCodePage) {
  TExtensionDll dll(L"VorlenTh.dll");
  const fs::path folder = ScratchFolder(L"thumbnail-names");
  // The name mixes Latin, CJK and Cyrillic characters, which no single ANSI code page holds.
  const fs::path file = folder / L"Stern \u00fc \u523a\u7e4d \u0417\u0432\u0435\u0437\u0434\u0430.dst";
  CopySample(Sample("dst", "libemb__Star.DST"), file);
  THandler handler(dll, file);
  HBITMAP handle = nullptr;
  REQUIRE(ExtractAt(handler, 80, 80, handle) == S_OK);
  thumbrix::TBitmap got;
  CHECK(ReadBitmap(handle, got));
  DeleteObject(handle);
  CHECK(SamePixels(got, RenderWithCore(file, 80, 80, false).Bitmap));
}

WTEST(ThumbnailOfEverySampleIsTheCoreRenderingOrTheIcon) {
  // Whatever a file holds, Extract answers with a bitmap of the requested size
  // (the core's own picture when the core can preview it) or with S_FALSE.
  TExtensionDll dll(L"VorlenTh.dll");
  // ForEachSample returns how many files it visited; requiring more than 100 makes sure the sample
  // tree was found.
  const int files = ForEachSample([&](const fs::path& file) {
    THandler handler(dll, file);
    HBITMAP handle = nullptr;
    const HRESULT result = ExtractAt(handler, 96, 72, handle);
    CHECK(result == S_OK || result == S_FALSE);
    // S_FALSE means no bitmap, so there is nothing to read or delete.
    if (result != S_OK) return;
    thumbrix::TBitmap got;
    CHECK(ReadBitmap(handle, got));
    DeleteObject(handle);
    CHECK(got.Width == 96 && got.Height == 72);
    const thumbrix::PreviewRequest expected = RenderWithCore(file, 96, 72, false);
    // When the core fails, the bitmap is the icon and only its size is checked.
    if (!expected.Failed) CHECK(SamePixels(got, expected.Bitmap));
  });
  CHECK(files > 100);
}

WTEST(ThumbnailExtractBeforeGetLocationGivesNoBitmap) {
  // Nothing asked for yet: width and height are 0, so there is nothing to draw.
  TExtensionDll dll(L"VorlenTh.dll");
  THandler handler(dll, Sample("dst", "libemb__Star.DST"));
  HBITMAP handle = reinterpret_cast<HBITMAP>(1);
  // With no size set, Extract returns S_FALSE and leaves the sentinel handle as it was.
  CHECK(handler.Image->Extract(&handle) == S_FALSE);
  CHECK(handle == reinterpret_cast<HBITMAP>(1));
}

WTEST(ThumbnailsExtractedOnTwoThreadsAtOnceMatch) {
  // Explorer extracts on worker threads; previews running side by side must not
  // disturb each other.
  TExtensionDll dll(L"VorlenTh.dll");
  const fs::path files[] = {Sample("dst", "libemb__Star.DST"), Sample("dst", "libemb__shamrockin.dst")};
  thumbrix::TBitmap expected[2];
  for (int i = 0; i < 2; ++i) expected[i] = RenderWithCore(files[i], 90, 70, false).Bitmap;
  // Each call builds its own handler for file 0 or 1 and reports whether its bitmap matched the
  // expectation; both mismatch counts must be 0.
  const std::array<int, 2> mismatches = MismatchesOnTwoThreads(8, [&](int which) {
    THandler handler(dll, files[which]);
    HBITMAP handle = nullptr;
    thumbrix::TBitmap got;
    const bool same =
        ExtractAt(handler, 90, 70, handle) == S_OK && ReadBitmap(handle, got) && SamePixels(got, expected[which]);
    if (handle) DeleteObject(handle);
    return same;
  });
  CHECK_EQ(mismatches[0], 0);
  CHECK_EQ(mismatches[1], 0);
}

WTEST(ThumbnailDateStampIsTheLastWriteTime) {
  TExtensionDll dll(L"VorlenTh.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  WIN32_FILE_ATTRIBUTE_DATA attributes = {};
  REQUIRE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &attributes));
  THandler handler(dll, file);
  // A sentinel the handler must overwrite with the file's last write time.
  FILETIME stamp = {1, 2};
  CHECK(handler.Image->GetDateStamp(&stamp) == S_OK);
  CHECK(CompareFileTime(&stamp, &attributes.ftLastWriteTime) == 0);

  // A missing file or a folder leaves the time as it was.
  for (const fs::path& name :
       {ScratchFolder(L"thumbnail-stamp") / L"gone.dst", ScratchFolder(L"thumbnail-stamp-folder")}) {
    // Load succeeds even for a missing file or a folder, so the handler can be built; GetDateStamp
    // still returns S_OK.
    THandler other(dll, name);
    FILETIME untouched = {1, 2};
    CHECK(other.Image->GetDateStamp(&untouched) == S_OK);
    CHECK(untouched.dwLowDateTime == 1 && untouched.dwHighDateTime == 2);
  }
}

}  // namespace wintest
