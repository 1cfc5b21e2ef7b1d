// The vector-picture module: WMF through libwmf, EMF through libemf2svg, CMX
// through libcdr; the SVG of the latter two is drawn with librsvg. Built as a
// module of its own and opened by imaging/vector_linux.cpp on first use.

#include <cairo.h>
#include <emf2svg.h>
#include <libcdr/libcdr.h>
#include <librevenge-stream/librevenge-stream.h>
#include <librevenge/librevenge.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/imaging.h"
#include "imaging/vector_module.h"

namespace thumbrix::imaging {

namespace {

constexpr double kDotsPerInch = 96;

// --- WMF ---------------------------------------------------------------------

// (libwmf's headers define U8 and friends as macros, so the bytes are read by hand.)
std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
         std::uint32_t(bytes[at + 3]) << 24;
}
std::uint16_t ReadU16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableHeaderSize = 22;

// Where the standard header starts: after the placeable header, if any.
std::size_t StandardHeaderAt(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && ReadU32(bytes, 0) == kPlaceableKey ? kPlaceableHeaderSize : 0;
}

// A font of height 0 means "the default height" to Windows; libwmf draws its
// text for minutes (a one-record change to a sample took 114 s). Such fonts
// get 12 points: a sixth of the placeable header's units per inch, or of
// 1440 (twips) without one. The records are walked as RecordCountFits walks
// them: to the end record, the end of the file or a size that cannot be right.
void GiveFontsAHeight(std::vector<std::uint8_t>& bytes) {
  constexpr std::uint16_t kCreateFontIndirect = 0x02FB;
  const std::size_t start = StandardHeaderAt(bytes);
  std::uint16_t unitsPerInch = 1440;
  if (start == kPlaceableHeaderSize && bytes.size() >= kPlaceableHeaderSize && ReadU16(bytes, 14) >= 6)
    unitsPerInch = ReadU16(bytes, 14);
  const std::uint16_t height = std::uint16_t(-std::int16_t(unitsPerInch / 6));  // negative: the characters' height
  if (bytes.size() < start + 4) return;
  std::uint64_t at = start + 2 * std::uint64_t(ReadU16(bytes, start + 2));  // the header's own size in words
  while (at + 6 <= bytes.size()) {
    const std::uint64_t size = 2 * std::uint64_t(ReadU32(bytes, std::size_t(at)));
    const std::uint16_t function = ReadU16(bytes, std::size_t(at) + 4);
    if (function == 0 || size < 6 || size > bytes.size() - at) break;
    if (function == kCreateFontIndirect && size >= 8 && ReadU16(bytes, std::size_t(at) + 6) == 0) {
      bytes[std::size_t(at) + 6] = std::uint8_t(height);
      bytes[std::size_t(at) + 7] = std::uint8_t(height >> 8);
    }
    at += size;
  }
}

// One libwmf player over its copy of the file's bytes, with the bitmap
// device. Scanning maps the drawing's fonts, which playing then reuses.
class TWmfPlayer {
 public:
  explicit TWmfPlayer(const std::vector<std::uint8_t>& bytes) : Bytes_(bytes) {
    if (!RecordsFitTheFile(Bytes_)) return;
    GiveFontsAHeight(Bytes_);
    wmfAPI_Options options{};
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&Api_, flags, &options) != wmf_E_None) return;
    // libwmf only reads from the buffer.
    auto* data = const_cast<unsigned char*>(Bytes_.data());
    if (wmf_mem_open(Api_, data, long(Bytes_.size())) != wmf_E_None) return;
    Open_ = wmf_scan(Api_, 0, &Box_) == wmf_E_None;
  }
  ~TWmfPlayer() {
    if (Api_) wmf_api_destroy(Api_);
  }
  TWmfPlayer(const TWmfPlayer&) = delete;
  // libwmf reserves a buffer for the largest record the header announces
  // (in 16-bit words) before reading any: a record larger than the file is
  // damage, refused here instead of costing gigabytes.
  static bool RecordsFitTheFile(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 4) return false;
    const std::size_t start = StandardHeaderAt(bytes);
    if (bytes.size() < start + 16) return false;
    return std::uint64_t(ReadU32(bytes, start + 12)) * 2 <= bytes.size() - start;
  }
  TWmfPlayer& operator=(const TWmfPlayer&) = delete;

  bool Measure(double& width, double& height) {
    unsigned int w = 0, h = 0;
    if (!Open_ || wmf_display_size(Api_, &w, &h, kDotsPerInch, kDotsPerInch) != wmf_E_None) return false;
    width = w;
    height = h;
    return true;
  }

  // Plays the file into a width x height picture, handed over as PNG bytes
  // (the device's own image would outlive the player).
  bool Play(int width, int height, std::vector<std::uint8_t>& png) {
    if (!Open_) return false;
    wmf_gd_t* device = WMF_GD_GetData(Api_);
    if (!(device->flags & WMF_GD_SUPPORTS_PNG)) return false;
    device->type = wmf_gd_png;
    device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;  // written through the sink
    device->sink.context = &png;
    device->sink.function = [](void* context, char* buffer, int length) {
      auto* out = static_cast<std::vector<std::uint8_t>*>(context);
      if (length > 0) out->insert(out->end(), buffer, buffer + length);
      return length;
    };
    device->bbox = Box_;
    device->width = unsigned(width);
    device->height = unsigned(height);
    return wmf_play(Api_, 0, &Box_) == wmf_E_None && !png.empty();
  }

 private:
  std::vector<std::uint8_t> Bytes_;
  wmfAPI* Api_ = nullptr;
  wmfD_Rect Box_{};
  bool Open_ = false;
};

bool MeasureWmf(TVectorDrawing& drawing) {
  auto player = std::make_shared<TWmfPlayer>(drawing.Bytes);
  if (!player->Measure(drawing.Width, drawing.Height)) return false;
  drawing.Player = std::move(player);
  return true;
}

bool RenderWmf(const TVectorDrawing& drawing, TRaster& raster) {
  auto* player = static_cast<TWmfPlayer*>(drawing.Player.get());
  std::vector<std::uint8_t> png;
  if (!player || !player->Play(raster.Width, raster.Height, png)) return false;
  TDecodedImage image;
  if (!DecodeWithStb(png, image) || image.Width != raster.Width || image.Height != raster.Height) return false;
  const std::size_t channels = std::size_t(image.Channels);
  const std::size_t green = channels >= 3 ? 1 : 0, blue = channels >= 3 ? 2 : 0;  // grey: one channel for all
  for (int y = 0; y < raster.Height; ++y) {
    const std::uint8_t* in = image.Pixels.get() + std::size_t(y) * std::size_t(raster.Width) * channels;
    std::uint8_t* out = raster.Row(raster.Height - 1 - y);
    for (int x = 0; x < raster.Width; ++x, in += channels, out += 3) {
      out[0] = in[blue];
      out[1] = in[green];
      out[2] = in[0];
    }
  }
  return true;
}

// --- EMF and CMX through SVG -----------------------------------------------------

// The header's description (UTF-16 text): libemf2svg reads it at its offset
// with no bound, up to a NUL when its length is 0. One that does not lie
// inside the header record is dropped (length and offset 0) before the
// conversion; a file too short to hold those fields is refused.
constexpr std::size_t kEmfDescriptionLengthAt = 60, kEmfDescriptionOffsetAt = 64;

bool EmfDescriptionFits(const std::vector<std::uint8_t>& bytes) {
  const std::uint64_t header = ReadU32(bytes, 4), length = ReadU32(bytes, kEmfDescriptionLengthAt),
                      offset = ReadU32(bytes, kEmfDescriptionOffsetAt);
  if (length == 0 && offset == 0) return true;
  return length > 0 && offset >= kEmfDescriptionOffsetAt + 4 &&
         offset + 2 * length <= std::min<std::uint64_t>(header, bytes.size());
}

bool EmfToSvg(const std::vector<std::uint8_t>& bytes, std::string& svg) {
  if (bytes.size() < kEmfDescriptionOffsetAt + 4) return false;
  std::vector<std::uint8_t> mended;
  if (!EmfDescriptionFits(bytes)) {
    mended = bytes;
    std::fill_n(mended.begin() + kEmfDescriptionLengthAt, 8, std::uint8_t(0));
  }
  const std::vector<std::uint8_t>& input = mended.empty() ? bytes : mended;
  char nameSpace[] = "";
  generatorOptions options{};
  options.nameSpace = nameSpace;
  options.emfplus = true;
  options.svgDelimiter = true;
  char* out = nullptr;
  size_t length = 0;
  // The converter only reads its input.
  auto* data = reinterpret_cast<char*>(const_cast<std::uint8_t*>(input.data()));
  const int ok = emf2svg(data, input.size(), &out, &length, &options);
  std::unique_ptr<char, decltype(&std::free)> owned(out, &std::free);
  if (!ok || !out || length == 0) return false;
  svg.assign(out, length);
  return true;
}

bool CmxToSvg(const std::vector<std::uint8_t>& bytes, std::string& svg) {
  try {
    librevenge::RVNGStringStream input(bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (!libcdr::CMXDocument::isSupported(&input)) return false;
    librevenge::RVNGStringVector pages;
    librevenge::RVNGSVGDrawingGenerator generator(pages, "svg");
    if (!libcdr::CMXDocument::parse(&input, &generator) || pages.empty() || pages[0].empty()) return false;
    svg = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
    svg += pages[0].cstr();
    return true;
  } catch (...) {
    return false;
  }
}

struct TGObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};

// Parses the SVG and measures it; the parsed document is kept in the drawing.
bool MeasureSvg(const std::string& svg, TVectorDrawing& drawing) {
  GError* error = nullptr;
  std::shared_ptr<RsvgHandle> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), gsize(svg.size()), &error),
      TGObjectUnref());
  if (error) g_error_free(error);
  if (!handle) return false;
  rsvg_handle_set_dpi(handle.get(), kDotsPerInch);
  drawing.Player = handle;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &drawing.Width, &drawing.Height)) return true;
  // Without an absolute size the view box gives the proportions.
  gboolean hasWidth = false, hasHeight = false, hasViewBox = false;
  RsvgLength w{}, h{};
  RsvgRectangle box{};
  rsvg_handle_get_intrinsic_dimensions(handle.get(), &hasWidth, &w, &hasHeight, &h, &hasViewBox, &box);
  if (!hasViewBox) return false;
  drawing.Width = box.width;
  drawing.Height = box.height;
  return true;
}

struct TCairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct TCairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

bool RenderSvg(const TVectorDrawing& drawing, TRaster& raster) {
  auto* handle = static_cast<RsvgHandle*>(drawing.Player.get());
  if (!handle) return false;
  std::unique_ptr<cairo_surface_t, TCairoSurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, raster.Width, raster.Height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
  std::unique_ptr<cairo_t, TCairoFree> cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  const RsvgRectangle viewport{0, 0, double(raster.Width), double(raster.Height)};
  GError* error = nullptr;
  const bool drawn = rsvg_handle_render_document(handle, cr.get(), &viewport, &error);
  if (error) g_error_free(error);
  if (!drawn) return false;
  cairo_surface_flush(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < raster.Height; ++y) {
    const unsigned char* in = data + std::size_t(y) * std::size_t(stride);
    std::uint8_t* out = raster.Row(raster.Height - 1 - y);
    for (int x = 0; x < raster.Width; ++x, out += 3) {
      std::uint32_t p;
      std::memcpy(&p, in + 4 * std::size_t(x), 4);
      out[0] = std::uint8_t(p);
      out[1] = std::uint8_t(p >> 8);
      out[2] = std::uint8_t(p >> 16);
    }
  }
  return true;
}

bool Measure(TVectorDrawing& drawing) {
  std::string svg;
  switch (drawing.Kind) {
    case TVectorKind::Wmf: return MeasureWmf(drawing);
    case TVectorKind::Emf: return EmfToSvg(drawing.Bytes, svg) && MeasureSvg(svg, drawing);
    case TVectorKind::Cmx: return CmxToSvg(drawing.Bytes, svg) && MeasureSvg(svg, drawing);
    case TVectorKind::None: break;
  }
  return false;
}

bool Render(const TVectorDrawing& drawing, TRaster& raster) {
  switch (drawing.Kind) {
    case TVectorKind::Wmf: return RenderWmf(drawing, raster);
    case TVectorKind::Emf:
    case TVectorKind::Cmx: return RenderSvg(drawing, raster);
    case TVectorKind::None: break;
  }
  return false;
}

constexpr TVectorModuleEntry kEntry{kVectorModuleVersion, sizeof(TVectorDrawing), sizeof(TRaster), &Measure, &Render};

}  // namespace

}  // namespace thumbrix::imaging

extern "C" __attribute__((visibility("default"))) const thumbrix::imaging::TVectorModuleEntry*
thumbrix_vector_module() {
  return &thumbrix::imaging::kEntry;
}

// libemf2svg finds the font file of text drawn by glyph index through
// fontconfig and then calls FcFini(), which tears fontconfig down while pango
// (librsvg's text) still holds its caches: fontconfig then fails an assertion
// and aborts the process, a whole batch with it. The libraries this module
// brings resolve FcFini here before they reach libfontconfig's, and
// fontconfig stays set up for the life of the process, as pango needs.
extern "C" __attribute__((visibility("default"))) void FcFini() {}
