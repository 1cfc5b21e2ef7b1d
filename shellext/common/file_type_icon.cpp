#include "shellext/common/file_type_icon.h"

#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "preview/format_registry.h"
#include "shellext/common/gdi.h"

namespace thumbrix::shell {
namespace {

// The extension from the file name's last dot, lower-cased; empty when a
// character outside ASCII makes it unknown to the accepted-extension table.
std::string IconLookupExtension(const std::filesystem::path& fileName) {
  const std::wstring name = fileName.filename().wstring();
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return {};
  std::string extension;
  for (std::size_t i = dot; i < name.size(); ++i) {
    const wchar_t c = name[i];
    if (c > 0x7F) return {};
    extension += char(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  return extension;
}

// Owns an icon obtained from the shell; resource icons from LoadIcon are shared
// and never destroyed.
struct TShellIcon {
  HICON Icon = nullptr;
  ~TShellIcon() {
    if (Icon) DestroyIcon(Icon);
  }
};

SIZE IconSize(HICON icon) {
  SIZE size = {GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON)};
  ICONINFO info = {};
  if (icon && GetIconInfo(icon, &info)) {
    BITMAP bits = {};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bits, &bits)) {
      size = {bits.bmWidth, bits.bmHeight};
    } else if (info.hbmMask && GetObjectW(info.hbmMask, sizeof bits, &bits)) {
      size = {bits.bmWidth, bits.bmHeight / 2};  // monochrome icon: mask over image
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
  return size;
}

}  // namespace

bool DrawFileTypeIcon(HMODULE module, const std::filesystem::path& fileName, TBitmap& bitmap, bool framed, int height,
                      int width) {
  HICON icon = nullptr;
  TShellIcon shellIcon;
  const int number = IconNumberOf(IconLookupExtension(fileName));
  if (number > 0) {
    wchar_t resource[16];
    std::swprintf(resource, 16, L"ICO_%03d", number);
    icon = LoadIconW(module, resource);  // a missing resource leaves the field plain
  } else {
    SHFILEINFOW info = {};
    if (!SHGetFileInfoW(fileName.c_str(), 0, &info, sizeof info, SHGFI_ICON) || !info.hIcon) {
      return false;
    }
    shellIcon.Icon = info.hIcon;
    icon = info.hIcon;
  }

  const int fieldWidth = framed ? width + 2 : width;
  const int fieldHeight = framed ? height + 2 : height;
  void* pixels = nullptr;
  TGdiObject dib(CreateDib24(fieldWidth, fieldHeight, &pixels));
  if (!dib.Get()) return false;
  const std::size_t stride = RowStride(fieldWidth);
  auto* rows = static_cast<std::uint8_t*>(pixels);
  std::memset(rows, 0xFF, stride * std::size_t(fieldHeight));
  if (framed) {
    // Sunken frame: grey left column and top row; bottom row and right column stay white.
    auto grey = [&](int x, int yFromTop) {
      std::memset(rows + stride * std::size_t(fieldHeight - 1 - yFromTop) + std::size_t(x) * 3, 127, 3);
    };
    for (int y = 0; y <= height; ++y) grey(0, y);
    for (int x = 0; x <= width; ++x) grey(x, 0);
  }

  if (icon) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!dc) return false;
    HGDIOBJ previous = SelectObject(dc, dib.Get());
    const SIZE size = IconSize(icon);
    DrawIconEx(dc, (fieldWidth - size.cx) / 2, (fieldHeight - size.cy) / 2, icon, size.cx, size.cy, 0, nullptr,
               DI_NORMAL);
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
  CopyDibPixels(pixels, fieldWidth, fieldHeight, bitmap);
  return true;
}

}  // namespace thumbrix::shell
