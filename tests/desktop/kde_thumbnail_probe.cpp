// Asks the installed KDE thumbnail plugin for thumbnails the way KIO's
// thumbnail worker does: the plugin is found among PreviewJob's thumbnailer
// plugins (Qt's plugin folders, QT_PLUGIN_PATH first), instantiated through
// KPluginFactory and sent one ThumbnailRequest per file, with the MIME type
// the MIME database gives the file.
//
//   kde_thumbnail_probe PLUGIN-ID SIZE OUTDIR FILE...
//
// Prints one line of JSON: "plugins" (the thumbnailer plugin ids found),
// "default" (whether Dolphin enables the plugin unless told otherwise) and
// "files": for each FILE its "mime", "routed" (whether KIO would hand the
// file to this plugin) and, when a thumbnail came back, "png" (written to
// OUTDIR as N.png), "width" and "height". Exits 2 when the plugin is not
// found or cannot be instantiated.
#include <KIO/PreviewJob>
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

// KIO's matching: the plugin's MIME types name the file's type or a
// "group/*" wildcard covering it.
bool Routes(const KPluginMetaData& plugin, const QMimeType& type) {
  for (const QString& pattern : plugin.mimeTypes()) {
    if (pattern == type.name()) return true;
    if (pattern.endsWith(QLatin1String("/*")) && type.name().startsWith(pattern.chopped(1))) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 4) {
    std::fprintf(stderr, "usage: kde_thumbnail_probe PLUGIN-ID SIZE OUTDIR FILE...\n");
    return 2;
  }
  const QString id = args[1];
  const int side = args[2].toInt();
  const QDir out(args[3]);

  QJsonObject report;
  QJsonArray ids;
  KPluginMetaData plugin;
  for (const KPluginMetaData& found : KIO::PreviewJob::availableThumbnailerPlugins()) {
    ids.append(found.pluginId());
    if (found.pluginId() == id) plugin = found;
  }
  report["plugins"] = ids;
  report["default"] = KIO::PreviewJob::defaultPlugins().contains(id);
  if (!plugin.isValid()) {
    std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
    return 2;
  }
  auto loaded = KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(plugin);
  const std::unique_ptr<KIO::ThumbnailCreator> creator(loaded.plugin);
  if (!creator) {
    std::fprintf(stderr, "cannot instantiate %s: %s\n", qUtf8Printable(plugin.fileName()),
                 qUtf8Printable(loaded.errorText));
    return 2;
  }

  const QMimeDatabase mimes;
  QJsonArray files;
  for (int i = 4; i < args.size(); ++i) {
    const QString file = args[i];
    const QMimeType type = mimes.mimeTypeForFile(file);
    QJsonObject entry{{"file", file}, {"mime", type.name()}, {"routed", Routes(plugin, type)}};
    const KIO::ThumbnailRequest request(QUrl::fromLocalFile(file), QSize(side, side), type.name(), 1.0, 0.0f);
    const KIO::ThumbnailResult result = creator->create(request);
    if (result.isValid() && !result.image().isNull()) {
      const QString png = out.filePath(QString::number(i - 4) + QLatin1String(".png"));
      if (!result.image().save(png, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(png));
        return 1;
      }
      entry["png"] = png;
      entry["width"] = result.image().width();
      entry["height"] = result.image().height();
    }
    files.append(entry);
  }
  report["files"] = files;
  std::printf("%s\n", QJsonDocument(report).toJson(QJsonDocument::Compact).constData());
  return 0;
}
