/*
 * Gives the shell a read-only set of figures for a file it reaches through a stream. Initialize
 * only keeps the stream. The first GetCount, GetAt or GetValue calls Load, which under Lock_ reads
 * the stream, previews it at 16 by 16 pixels, turns the result into a list of key and value pairs,
 * and then releases the stream. A raster picture yields the system's image-size properties; a
 * design yields its own stitch, colour, size, time and thread figures. RegisterSchema installs the
 * property descriptions alongside the class registration.
 */
#include "shellext/properties/property_handler.h"

#include <algorithm>
#include <cwchar>
#include <limits>

#include "core/sewing_estimate.h"
#include "shellext/common/preview_call.h"
#include "shellext/common/stream_contents.h"

namespace thumbrix::shell {
namespace {

constexpr GUID kThumbrixFormat = {0xD4B7E2A0, 0x5C31, 0x4F8E, {0x9A, 0x6D, 0x27, 0xE0, 0xB1, 0x4C, 0x83, 0xF5}};
// The system's picture properties (System.Image.*).
constexpr GUID kImageFormat = {0x6444048F, 0x4C8B, 0x11D1, {0x8B, 0x70, 0x08, 0x00, 0x36, 0xB1, 0x1A, 0x03}};
constexpr PROPERTYKEY kImageHorizontalSize = {kImageFormat, 3};
constexpr PROPERTYKEY kImageVerticalSize = {kImageFormat, 4};
constexpr PROPERTYKEY kImageBitDepth = {kImageFormat, 7};
constexpr PROPERTYKEY kImageDimensions = {kImageFormat, 13};

// The figures do not depend on the picture's size: a small one costs least.
constexpr int kStatisticsPictureSize = 16;

// Clamps to the UInt32 range: −5 becomes 0, and 5,000,000,000 becomes 4,294,967,295.
ULONG Unsigned(std::int64_t value) {
  return ULONG(std::clamp<std::int64_t>(value, 0, std::numeric_limits<ULONG>::max()));
}

// Clamps a length to 0 to INT32_MAX before it is formatted, so a negative extent shows as zero.
std::int32_t Length(std::int64_t tenthsOfMm) {
  return std::int32_t(std::clamp<std::int64_t>(tenthsOfMm, 0, std::numeric_limits<std::int32_t>::max()));
}

// The schema is the machine's, shared by both architectures: the native copy
// registers and unregisters it, the 32-bit one on 64-bit Windows leaves it be.
HRESULT RegisterSchema(bool add) {
  if (RunsUnderWow64()) return S_OK;
  // The schema file is expected beside the DLL.
  const std::wstring schema = (ModuleFolder() / L"thumbrix.propdesc").wstring();
  if (!add) {
    // A schema that was never registered has nothing to undo.
    PSUnregisterPropertySchema(schema.c_str());
    return S_OK;
  }
  // INPLACE_S_TRUNCATED: some descriptions were not registered. None stays half.
  if (PSRegisterPropertySchema(schema.c_str()) == S_OK) return S_OK;
  // A truncated registration is undone, so no descriptions are left half registered.
  PSUnregisterPropertySchema(schema.c_str());
  return E_FAIL;
}

}  // namespace

const CLSID CLSID_VorlenPropertyHandler = {
    0x3A6F0C58, 0x9D21, 0x4E7B, {0xB4, 0xA3, 0x1F, 0x85, 0xC2, 0xE0, 0x6D, 0x94}};

const PROPERTYKEY PKEY_Thumbrix_Stitches = {kThumbrixFormat, 2};
const PROPERTYKEY PKEY_Thumbrix_ThreadChanges = {kThumbrixFormat, 3};
const PROPERTYKEY PKEY_Thumbrix_Colours = {kThumbrixFormat, 4};
const PROPERTYKEY PKEY_Thumbrix_DesignWidth = {kThumbrixFormat, 5};
const PROPERTYKEY PKEY_Thumbrix_DesignHeight = {kThumbrixFormat, 6};
const PROPERTYKEY PKEY_Thumbrix_SewingTime = {kThumbrixFormat, 7};
const PROPERTYKEY PKEY_Thumbrix_ThreadLength = {kThumbrixFormat, 8};

// The L"Both" entry is the threading model named in the header's comment on Lock_.
const TServerClass kServerClass = {CLSID_VorlenPropertyHandler, L"Vorlen Property Handler",
                                   &CreateComObject<TVorlenPropertyHandler>, &RegisterSchema, L"Both"};

void* TVorlenPropertyHandler::FindInterface(REFIID iid) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyStore)) {
    return static_cast<IPropertyStore*>(this);
  }
  if (IsEqualIID(iid, IID_IPropertyStoreCapabilities)) {
    return static_cast<IPropertyStoreCapabilities*>(this);
  }
  if (IsEqualIID(iid, IID_IInitializeWithStream)) return static_cast<IInitializeWithStream*>(this);
  return nullptr;
}

STDMETHODIMP TVorlenPropertyHandler::Initialize(IStream* stream, DWORD) {
  if (!stream) return E_INVALIDARG;
  const std::lock_guard<std::mutex> hold(Lock_);
  // Initialised_ is never reset, so each object accepts one stream in its lifetime.
  if (Initialised_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  Initialised_ = true;
  Stream_.Reset(stream);
  return S_OK;
}

void TVorlenPropertyHandler::Load() {
  const std::lock_guard<std::mutex> hold(Lock_);
  // Loaded_ is set before reading, so a stream that fails is not retried and every later call sees
  // the same list.
  if (Loaded_ || !Stream_) return;
  Loaded_ = true;
  try {
    ReadFigures(Stream_.Get());
  } catch (...) {
    // A part-built list is discarded, leaving the store empty.
    Properties_.clear();
  }
  // The stream is released straight after the single read.
  Stream_.Reset();
}

void TVorlenPropertyHandler::ReadFigures(IStream* stream) {
  const THostSettings settings = ReadHostSettings(ModuleFile());
  PreviewRequest req;
  {
    // The inner scope frees the bytes before the properties are built.
    TStreamContents contents;
    if (FAILED(ReadStreamContents(stream, contents))) return;
    RunPreview(req, contents, kStatisticsPictureSize, kStatisticsPictureSize, false, settings);
  }
  // A failed preview or a negative stitch count leaves the store empty.
  if (req.Failed || req.StitchCount < 0) return;  // nothing to tell
  auto number = [this](const PROPERTYKEY& key, std::int64_t value) {
    Properties_.push_back({key, false, Unsigned(value), {}});
  };
  auto text = [this](const PROPERTYKEY& key, std::wstring value) {
    Properties_.push_back({key, true, 0, std::move(value)});
  };
  if (req.MinX > 0) {
    // A raster picture: MaxX x MaxY pixels, ThreadChanges bits per pixel.
    number(kImageHorizontalSize, req.MaxX);
    number(kImageVerticalSize, req.MaxY);
    number(kImageBitDepth, req.ThreadChanges);
    text(kImageDimensions, std::to_wstring(req.MaxX) + L" x " + std::to_wstring(req.MaxY));
    return;
  }
  const bool millimetres = settings.UnitsMillimetres;
  number(PKEY_Thumbrix_Stitches, req.StitchCount);
  number(PKEY_Thumbrix_ThreadChanges, req.ThreadChanges);
  number(PKEY_Thumbrix_Colours, req.ColourCount);
  // The subtraction is done in 64 bits so extreme coordinates cannot overflow. Example: MinX −300
  // and MaxX 1200 give 1500.
  text(PKEY_Thumbrix_DesignWidth, Widen(FormatLength(Length(std::int64_t(req.MaxX) - req.MinX), millimetres, true)));
  text(PKEY_Thumbrix_DesignHeight, Widen(FormatLength(Length(std::int64_t(req.MaxY) - req.MinY), millimetres, true)));
  text(PKEY_Thumbrix_SewingTime, Widen(FormatDuration(SewingSeconds(req.Sewing, settings.StitchesPerMinute))));
  text(PKEY_Thumbrix_ThreadLength, Widen(FormatMetres(ThreadMetres(req.Sewing.Total))));
}

STDMETHODIMP TVorlenPropertyHandler::GetCount(DWORD* count) {
  if (!count) return E_POINTER;
  Load();
  *count = DWORD(Properties_.size());
  return S_OK;
}

STDMETHODIMP TVorlenPropertyHandler::GetAt(DWORD index, PROPERTYKEY* key) {
  if (!key) return E_POINTER;
  Load();
  if (index >= Properties_.size()) {
    *key = PROPERTYKEY{};
    return E_INVALIDARG;
  }
  *key = Properties_[index].Key;
  return S_OK;
}

STDMETHODIMP TVorlenPropertyHandler::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
  if (!value) return E_POINTER;
  PropVariantInit(value);  // VT_EMPTY for a property the file does not have
  Load();
  for (const TProperty& property : Properties_) {
    // Linear search on both the format id and the property id.
    if (!IsEqualGUID(property.Key.fmtid, key.fmtid) || property.Key.pid != key.pid) continue;
    if (!property.IsText) {
      value->vt = VT_UI4;
      value->ulVal = property.Number;
      return S_OK;
    }
    // The text is copied into CoTaskMemAlloc memory because the caller frees the PROPVARIANT with
    // PropVariantClear. Example: "12 x 3" has 6 characters, so 7 × sizeof(wchar_t) bytes are
    // allocated.
    const std::size_t bytes = (property.Text.size() + 1) * sizeof(wchar_t);
    auto* text = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!text) return E_OUTOFMEMORY;
    std::wmemcpy(text, property.Text.c_str(), property.Text.size() + 1);
    value->vt = VT_LPWSTR;
    value->pwszVal = text;
    return S_OK;
  }
  return S_OK;
}

// Every write is refused, matching IsPropertyWritable's S_FALSE.
STDMETHODIMP TVorlenPropertyHandler::SetValue(REFPROPERTYKEY, REFPROPVARIANT) { return STG_E_ACCESSDENIED; }

STDMETHODIMP TVorlenPropertyHandler::Commit() { return STG_E_ACCESSDENIED; }

STDMETHODIMP TVorlenPropertyHandler::IsPropertyWritable(REFPROPERTYKEY) { return S_FALSE; }

}  // namespace thumbrix::shell
