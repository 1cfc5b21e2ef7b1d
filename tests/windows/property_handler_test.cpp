// VorlenPr as Explorer's Details view and Windows Search use it: the file as a
// stream (IInitializeWithStream), the figures through IPropertyStore.
#include <windows.h>
#include <propsys.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/host_settings.h"
#include "core/sewing_estimate.h"
#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

// The seven design keys share this format id with property ids 2 to 8. The schema test near the
// end checks that the .propdesc file spells the same GUID in upper case.
constexpr GUID kThumbrixFormat = {0xD4B7E2A0, 0x5C31, 0x4F8E, {0x9A, 0x6D, 0x27, 0xE0, 0xB1, 0x4C, 0x83, 0xF5}};
constexpr GUID kImageFormat = {0x6444048F, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
constexpr PROPERTYKEY kStitches = {kThumbrixFormat, 2};
constexpr PROPERTYKEY kThreadChanges = {kThumbrixFormat, 3};
constexpr PROPERTYKEY kColours = {kThumbrixFormat, 4};
constexpr PROPERTYKEY kWidth = {kThumbrixFormat, 5};
constexpr PROPERTYKEY kHeight = {kThumbrixFormat, 6};
constexpr PROPERTYKEY kSewingTime = {kThumbrixFormat, 7};
constexpr PROPERTYKEY kThreadLength = {kThumbrixFormat, 8};
constexpr PROPERTYKEY kImageHorizontalSize = {kImageFormat, 3};
constexpr PROPERTYKEY kImageVerticalSize = {kImageFormat, 4};
constexpr PROPERTYKEY kImageBitDepth = {kImageFormat, 7};
constexpr PROPERTYKEY kImageDimensions = {kImageFormat, 13};

// What the handler gives of a design: stitches, thread changes, colours,
// width, height, sewing time and thread length.
constexpr DWORD kDesignProperties = 7;

// This is 64 << 20 = 67,108,864 bytes. The unreadable-input test builds a stream of twice this
// size, 134,217,728 bytes, which the handler must refuse.
constexpr std::uint64_t kDesignCap = std::uint64_t(64) << 20;

// A property's value as text ("" when empty), numbers in decimal.
std::wstring ValueText(IPropertyStore* store, const PROPERTYKEY& key) {
  // PropVariantInit leaves the variant as VT_EMPTY, so PropVariantClear is valid even when
  // GetValue fills nothing. An empty value then yields "".
  PROPVARIANT value;
  PropVariantInit(&value);
  CHECK(store->GetValue(key, &value) == S_OK);
  std::wstring text;
  if (value.vt == VT_UI4) text = std::to_wstring(value.ulVal);
  // The string is copied into `text` before PropVariantClear frees pwszVal, so this copy must stay
  // ahead of the clear.
  if (value.vt == VT_LPWSTR) text = value.pwszVal;
  // Any other variant type fails here. A handler that answered with, say, VT_UI8 would be caught
  // even though `text` stays empty.
  CHECK(value.vt == VT_EMPTY || value.vt == VT_UI4 || value.vt == VT_LPWSTR);
  PropVariantClear(&value);
  return text;
}

// A store initialised with `stream` (its reference is taken over).
IPropertyStore* MakeStore(const TExtensionDll& dll, IStream* stream) {
  // `held` releases the caller's reference when MakeStore returns. The store keeps its own
  // reference after Initialize, as the stream-reading test confirms by counting references.
  TComPtr<IStream> held(stream);
  TComPtr<IInitializeWithStream> init(
      dll.Create<IInitializeWithStream>(kPropertyHandlerClsid, IID_IInitializeWithStream));
  REQUIRE(init);
  REQUIRE(init->Initialize(stream, STGM_READ) == S_OK);
  IPropertyStore* store = nullptr;
  // The returned pointer carries one reference, which every caller hands to a TComPtr.
  REQUIRE(init->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store)) == S_OK);
  return store;
}

// The number of keys the store lists; each must have a value.
DWORD ListedWithValues(IPropertyStore* store) {
  // The count is returned even when a check inside the loop fails, so callers can still compare it
  // with the expected number of keys.
  DWORD count = 0;
  CHECK(store->GetCount(&count) == S_OK);
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY key = {};
    CHECK(store->GetAt(i, &key) == S_OK);
    // A listed key must never come back empty, so listing a key without a value is caught here as
    // well as by the count.
    CHECK(!ValueText(store, key).empty());
  }
  return count;
}

// ASCII text as UTF-16.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Callers pass MaxX minus MinX computed in 64 bits. That difference is narrowed to 32 bits only
// here, the same way the core formats it.
std::wstring Length(std::int64_t tenths, bool millimetres) {
  return Wide(thumbrix::FormatLength(std::int32_t(tenths), millimetres, true));
}

}  // namespace

WTEST(PropertyHandlerGivesTheFiguresOfEveryDesignFamily) {
  // Rows with a null name take the first entry of their folder. A missing or empty folder leaves
  // `file` empty, and the row is skipped.
  const TSampleName cases[] = {
      {"dst", "libemb__Star.DST"},
      {"exp", "libemb__shamrockin.exp"},
      {"jef", "libemb__Star.JEF"},
      {"pes", "embmod__sample1.pes"},
      {"hus", nullptr},
      {"vp3", nullptr},
  };
  TExtensionDll dll(L"VorlenPr.dll");
  for (const TSampleName& row : cases) {
    fs::path file;
    if (row.Name) {
      file = Sample(row.Folder, row.Name);
    } else {  // the first sample of the folder
      std::error_code error;
      // The error_code overload does not throw. A missing folder gives an empty range.
      for (const auto& entry : fs::directory_iterator(SampleRoot() / row.Folder, error)) {
        file = entry.path();
        break;
      }
      if (file.empty()) continue;
    }
    SCOPED_CASE(Narrow(file.filename().wstring()));
    // The core's own result supplies every expected figure, so the handler must agree with it
    // exactly.
    const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, 16, 16, false);
    REQUIRE(!expected.Failed);
    TComPtr<IPropertyStore> store(MakeStore(dll, MakeFileStream(file)));
    CHECK(ValueText(store.Get(), kStitches) == std::to_wstring(expected.StitchCount));
    CHECK(ValueText(store.Get(), kThreadChanges) == std::to_wstring(expected.ThreadChanges));
    CHECK(ValueText(store.Get(), kColours) == std::to_wstring(expected.ColourCount));
    CHECK(ValueText(store.Get(), kWidth) == Length(std::int64_t(expected.MaxX) - expected.MinX, true));
    CHECK(ValueText(store.Get(), kHeight) == Length(std::int64_t(expected.MaxY) - expected.MinY, true));
    CHECK(ValueText(store.Get(), kSewingTime) == Wide(thumbrix::FormatDuration(thumbrix::SewingSeconds(
                                                     expected.Sewing, thumbrix::kDefaultStitchesPerMinute))));
    CHECK(ValueText(store.Get(), kThreadLength) ==
          Wide(thumbrix::FormatMetres(thumbrix::ThreadMetres(expected.Sewing.Total))));
    // A design must give no image properties.
    CHECK(ValueText(store.Get(), kImageHorizontalSize).empty());
    CHECK_EQ(ListedWithValues(store.Get()), kDesignProperties);
  }
}

WTEST(PropertyHandlerGivesLengthsInTheUsersUnit) {
  TExtensionDll dll(L"VorlenPr.dll");
  // The settings file exists before the store is created and lives until the end of the test, so
  // the handler reads UNITS_MMS=0 when it formats the width.
  THostSettingsFile settings("[VORLENForm]\r\nUNITS_MMS=0\r\n");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, 16, 16, false);
  TComPtr<IPropertyStore> store(MakeStore(dll, MakeFileStream(file)));
  const std::wstring width = ValueText(store.Get(), kWidth);
  CHECK(width == Length(std::int64_t(expected.MaxX) - expected.MinX, false));
  CHECK(width.find(L"inches") != std::wstring::npos);
}

// The sewing time is estimated at the machine speed of the settings file.
WTEST(PropertyHandlerGivesTheSewingTimeAtTheSettingsSpeed) {
  TExtensionDll dll(L"VorlenPr.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, 16, 16, false);
  std::wstring times[2];
  // Each loop pass makes its own settings object. It is destroyed at the end of the pass, so the
  // second store sees only the speed of 200.
  const int speeds[2] = {thumbrix::kDefaultStitchesPerMinute, 200};
  for (int i = 0; i < 2; ++i) {
    THostSettingsFile settings("[VORLENForm]\r\nSTITCHES_PER_MINUTE=" + std::to_string(speeds[i]) + "\r\n");
    TComPtr<IPropertyStore> store(MakeStore(dll, MakeFileStream(file)));
    times[i] = ValueText(store.Get(), kSewingTime);
    CHECK(times[i] == Wide(thumbrix::FormatDuration(thumbrix::SewingSeconds(expected.Sewing, speeds[i]))));
  }
  // This check fails if the speed setting had no effect on the text.
  CHECK(times[0] != times[1]);
}

WTEST(PropertyHandlerGivesThePixelSizeOfAPicture) {
  const TSampleName cases[] = {{"pcx", "pillow__pil184.pcx"}, {"png", "pillow__hopper.png"}};
  TExtensionDll dll(L"VorlenPr.dll");
  for (const TSampleName& row : cases) {
    SCOPED_CASE(row.Name);
    const fs::path file = Sample(row.Folder, row.Name);
    const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, 16, 16, false);
    // In the core's result, a positive MinX marks a picture rather than a design, the same split
    // used by the every-sample test.
    REQUIRE(!expected.Failed && expected.MinX > 0);
    TComPtr<IPropertyStore> store(MakeStore(dll, MakeFileStream(file)));
    CHECK(ValueText(store.Get(), kImageHorizontalSize) == std::to_wstring(expected.MaxX));
    CHECK(ValueText(store.Get(), kImageVerticalSize) == std::to_wstring(expected.MaxY));
    // For pictures, the core's result carries pixel width and height in MaxX and MaxY and the bit
    // depth in ThreadChanges.
    CHECK(ValueText(store.Get(), kImageBitDepth) == std::to_wstring(expected.ThreadChanges));
    CHECK(ValueText(store.Get(), kImageDimensions) ==
          std::to_wstring(expected.MaxX) + L" x " + std::to_wstring(expected.MaxY));
    CHECK(ValueText(store.Get(), kStitches).empty());
    // A picture lists exactly the four image keys and no design keys.
    CHECK_EQ(ListedWithValues(store.Get()), 4u);
  }
}

WTEST(PropertyHandlerGivesNoPropertiesForWhatItCannotRead) {
  // Rows: a damaged design, a name without an extension, a stream over the cap.
  TExtensionDll dll(L"VorlenPr.dll");
  std::uint64_t read = 0;
  // The first stream is 40 bytes of 0x7f named as a DST design. The second is 64 bytes with an
  // empty name, so there is no extension. The third reports twice the cap and counts the bytes
  // read into `read`.
  IStream* streams[] = {MakeStream(std::string(40, '\x7f'), L"broken.dst"), MakeStream(std::string(64, 'x'), L""),
                        MakeGeneratedStream(2 * kDesignCap, L"huge.dst", &read)};
  for (IStream* stream : streams) {
    TComPtr<IPropertyStore> store(MakeStore(dll, stream));
    // `count` starts non-zero, so a GetCount that succeeds without writing still fails the zero
    // check.
    DWORD count = 7;
    CHECK(store->GetCount(&count) == S_OK);
    CHECK_EQ(count, 0u);
    CHECK(ValueText(store.Get(), kStitches).empty());
  }
  // Only the generated stream feeds `read`. Zero proves the oversized stream was turned away on
  // its reported size alone.
  CHECK_EQ(read, 0u);  // Stat told the size: refused unread
}

WTEST(PropertyHandlerReadsTheStreamOnceWhenAskedAndKeepsOnlyTheFigures) {
  // Explorer creates a store for every file of a Details view: Initialize
  // reads nothing, the first question reads the stream once, and afterwards
  // the store holds neither the bytes nor the stream.
  TExtensionDll dll(L"VorlenPr.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  std::uint64_t read = 0;
  TComPtr<IStream> stream(MakeFileStream(file, &read));
  const std::uint64_t size = std::uint64_t(fs::file_size(file));
  TComPtr<IInitializeWithStream> init(
      dll.Create<IInitializeWithStream>(kPropertyHandlerClsid, IID_IInitializeWithStream));
  REQUIRE(init);
  REQUIRE(init->Initialize(stream.Get(), STGM_READ) == S_OK);
  // Initialize only keeps the stream. No byte has been read yet.
  CHECK_EQ(read, 0u);
  stream->AddRef();
  // Release returns the new count, so an AddRef followed by a Release reads the current count: 2
  // means the test's reference plus the store's.
  CHECK_EQ(stream->Release(), 2u);  // ours and the store's
  IPropertyStore* raw = nullptr;
  REQUIRE(init->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&raw)) == S_OK);
  TComPtr<IPropertyStore> store(raw);
  const std::wstring stitches = std::to_wstring(RenderFittedWithCore(file, 16, 16, false).StitchCount);
  for (int round = 0; round < 3; ++round) {
    CHECK(ValueText(store.Get(), kStitches) == stitches);
    CHECK_EQ(ListedWithValues(store.Get()), kDesignProperties);
    // After each of the three rounds the total equals the file size. The first question read the
    // stream once, and later questions read nothing more.
    CHECK_EQ(read, size);
  }
  stream->AddRef();
  // A count of 1 means the store dropped its reference after reading, while the store itself is
  // still alive.
  CHECK_EQ(stream->Release(), 1u);  // let go of
}

WTEST(PropertyHandlerReadsNamesOutsideTheAnsiCodePage) {
  TExtensionDll dll(L"VorlenPr.dll");
  const fs::path file = Sample("dst", "libemb__Star.DST");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TComPtr<IPropertyStore> store(
      MakeStore(dll, MakeStream(bytes, L"\u523a\u7e4d \u0417\u0432\u0435\u0437\u0434\u0430.dst")));
  CHECK(ValueText(store.Get(), kStitches) == std::to_wstring(RenderFittedWithCore(file, 16, 16, false).StitchCount));
}

WTEST(PropertyHandlerIsReadOnly) {
  TExtensionDll dll(L"VorlenPr.dll");
  {
    TComPtr<IPropertyStore> store(MakeStore(dll, MakeFileStream(Sample("dst", "libemb__Star.DST"))));
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 1;
    CHECK(store->SetValue(kStitches, value) == STG_E_ACCESSDENIED);
    CHECK(store->Commit() == STG_E_ACCESSDENIED);
    IPropertyStoreCapabilities* capabilities = nullptr;
    REQUIRE(store->QueryInterface(IID_IPropertyStoreCapabilities, reinterpret_cast<void**>(&capabilities)) == S_OK);
    CHECK(capabilities->IsPropertyWritable(kStitches) == S_FALSE);
    capabilities->Release();
    PROPERTYKEY key = {};
    // A design has valid indexes 0 to 6, so index 7 is one past the end.
    CHECK(store->GetAt(kDesignProperties, &key) == E_INVALIDARG);
    CHECK(store->GetCount(nullptr) == E_POINTER);
    IInitializeWithStream* init = nullptr;
    // The raw `capabilities` and `init` pointers are released by hand so that nothing remains when
    // the block closes.
    REQUIRE(store->QueryInterface(IID_IInitializeWithStream, reinterpret_cast<void**>(&init)) == S_OK);
    TComPtr<IStream> again(MakeStream("x", L"x.dst"));
    // A second Initialize on the same object is refused, so the stream it was first given stays in
    // use.
    CHECK(init->Initialize(again.Get(), STGM_READ) == HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    init->Release();
  }
  // Every interface was released when the block above closed, so the DLL must report that it can
  // unload.
  CHECK(dll.CanUnloadNow() == S_OK);
}

WTEST(PropertySchemaDescribesEveryPropertyTheSetupLists) {
  // The names in the file types' property lists are the schema's, with our
  // format and property ids.
  std::ifstream in(ProgramFolder() / L"thumbrix.propdesc", std::ios::binary);
  // If the schema file is missing, `schema` is empty and every search below fails.
  const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::pair<const char*, DWORD> properties[] = {
      {"Thumbrix.Design.Stitches", kStitches.pid},
      {"Thumbrix.Design.ThreadChanges", kThreadChanges.pid},
      {"Thumbrix.Design.Colors", kColours.pid},
      {"Thumbrix.Design.Width", kWidth.pid},
      {"Thumbrix.Design.Height", kHeight.pid},
      {"Thumbrix.Design.SewingTime", kSewingTime.pid},
      {"Thumbrix.Design.ThreadLength", kThreadLength.pid},
  };
  for (const auto& [name, pid] : properties) {
    SCOPED_CASE(name);
    // Example for Stitches: name="Thumbrix.Design.Stitches"
    // formatID="{D4B7E2A0-5C31-4F8E-9A6D-27E0B14C83F5}" propID="2". The attributes must appear in
    // this order, separated by single spaces.
    const std::regex described(std::string("name=\"") + name +
                               "\" formatID=\"\\{D4B7E2A0-5C31-4F8E-9A6D-27E0B14C83F5\\}\" propID=\"" +
                               std::to_string(pid) + "\"");
    CHECK(std::regex_search(schema, described));
  }
}

}  // namespace wintest

namespace wintest {

WTEST(PropertyHandlerOfEverySampleGivesTheCoresFiguresOrNone) {
  TExtensionDll dll(L"VorlenPr.dll");
  const int files = ForEachSample([&](const fs::path& file) {
    const thumbrix::PreviewRequest expected = RenderFittedWithCore(file, 16, 16, false);
    TComPtr<IPropertyStore> store(MakeStore(dll, MakeFileStream(file)));
    const DWORD count = ListedWithValues(store.Get());
    // A failed render or a negative stitch count means the handler must list nothing. Otherwise
    // the picture and design cases follow the MinX split.
    if (expected.Failed || expected.StitchCount < 0) {
      CHECK_EQ(count, 0u);
    } else if (expected.MinX > 0) {
      CHECK_EQ(count, 4u);
      CHECK(ValueText(store.Get(), kImageHorizontalSize) == std::to_wstring(expected.MaxX));
    } else {
      CHECK_EQ(count, kDesignProperties);
      CHECK(ValueText(store.Get(), kStitches) == std::to_wstring(expected.StitchCount));
    }
  });
  // The sample set must be large, so that an empty or missing sample folder cannot pass without
  // checking anything.
  CHECK(files > 100);
}

}  // namespace wintest
