// The Dolphin thumbnail plugin. KIO's thumbnail worker loads it for the MIME
// types in thumbrix-thumbnail.json and asks it for one file's picture, which
// is drawn in-process as `thumbrix thumbnail` draws it: the design filling
// the size asked for.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/byte_reader.h"
#include "preview/preview_job.h"

namespace thumbrix::kde {

namespace fs = std::filesystem;

namespace {

// The largest side drawn, as `thumbrix thumbnail --size` allows.
constexpr int kMaxThumbnailSide = 4096;

// Files larger than the design readers load are refused before any byte is read.
bool WithinSizeCap(const fs::path& file) {
  std::error_code ec;
  std::uintmax_t size = fs::file_size(file, ec);
  return !ec && size <= kMaxDesignFileSize;
}

// A copy of the 24-bit blue-green-red picture that owns its pixels.
QImage ToImage(const TBitmap& bitmap) {
  if (bitmap.Width < 1 || bitmap.Height < 1 || bitmap.Pixels.size() < bitmap.Stride * std::size_t(bitmap.Height))
    return {};
  const QImage view(bitmap.Pixels.data(), bitmap.Width, bitmap.Height, int(bitmap.Stride), QImage::Format_BGR888);
  return view.convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class TThumbnailCreator : public KIO::ThumbnailCreator {
  Q_OBJECT

 public:
  TThumbnailCreator(QObject* parent, const QVariantList& args) : KIO::ThumbnailCreator(parent, args) {}

  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    // The worker hands over local files only (remote ones are copied first).
    const QUrl url = request.url();
    const QSize target = request.targetSize();
    if (!url.isLocalFile() || target.width() < 1 || target.height() < 1) return KIO::ThumbnailResult::fail();
    const fs::path file(QFile::encodeName(url.toLocalFile()).toStdString());
    if (!WithinSizeCap(file)) return KIO::ThumbnailResult::fail();

    TPreviewOptions options;
    options.Size = {std::min(target.width(), kMaxThumbnailSide), std::min(target.height(), kMaxThumbnailSide)};
    options.Fit = true;
    TPreviewOutcome outcome = PreviewOne(file, options);
    if (outcome.Req.Failed) return KIO::ThumbnailResult::fail();
    QImage image = ToImage(outcome.Req.Bitmap);
    return image.isNull() ? KIO::ThumbnailResult::fail() : KIO::ThumbnailResult::pass(image);
  }
};

K_PLUGIN_CLASS_WITH_JSON(TThumbnailCreator, "thumbrix-thumbnail.json")

}  // namespace thumbrix::kde

#include "thumbrix_thumbnail.moc"
