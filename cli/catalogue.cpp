#include "cli/catalogue.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

#include "cli/executable_path.h"
#include "core/json.h"
#include "catalogue_page.h"

namespace thumbrix::cli {

namespace fs = std::filesystem;

namespace {

// JSON that can stand inside a <script> element: '<', '>' and '&' occur
// only inside strings there, and become escapes, so no "</script>" or
// "<!--" can end or change the element.
void AppendScriptSafe(std::string& out, const std::string& json) {
  for (char c : json) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
}

const char* KindName(TCatalogueKind kind) {
  switch (kind) {
    case TCatalogueKind::Design: return "design";
    case TCatalogueKind::Raster: return "raster";
    case TCatalogueKind::Other: break;
  }
  return "other";
}

// A figure with up to two decimals, always with a decimal point whatever the
// process locale; 0 for anything not finite or below zero.
std::string Decimal(double value) {
  if (!std::isfinite(value) || value <= 0) return "0";
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  std::string s = error == std::errc() ? std::string(text, end) : "0";
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

// Members of a JSON object, each written only when it holds something: the
// page reads an absent figure as 0 and an absent text as empty.
class TJsonMembers {
 public:
  explicit TJsonMembers(std::string& out) : Out_(out) {}
  void Text(const char* key, const std::string& value, bool always = false) {
    if (always || !value.empty()) Raw(key, JsonString(value));
  }
  void Count(const char* key, std::int64_t value) {
    if (value) Raw(key, std::to_string(value));
  }
  void Figure(const char* key, double value) {
    if (const std::string text = Decimal(value); text != "0") Raw(key, text);
  }
  void Raw(const char* key, const std::string& json) {
    Out_ += First_ ? "{\"" : ",\"";
    First_ = false;
    Out_ += key;
    Out_ += "\":";
    Out_ += json;
  }
  void Close() { Out_ += First_ ? "{}" : "}"; }

 private:
  std::string& Out_;
  bool First_ = true;
};

void AppendThread(std::string& j, const TCatalogueThread& t) {
  TJsonMembers m(j);
  m.Text("rgb", t.Rgb, true);
  m.Text("brand", t.Brand);
  m.Text("number", t.Number);
  m.Text("name", t.Name);
  m.Count("stitches", t.Stitches);
  m.Count("jumps", t.Jumps);
  m.Count("trims", t.Trims);
  m.Figure("metres", t.ThreadMetres);
  m.Close();
}

void AppendEntry(std::string& j, std::size_t folder, const TCatalogueEntry& e) {
  TJsonMembers m(j);
  m.Raw("folder", std::to_string(folder));
  m.Text("name", e.Name, true);
  m.Text("picture", e.Picture, true);
  m.Text("large", e.Large);
  m.Raw("kind", JsonString(KindName(e.Kind)));
  m.Raw("width", std::to_string(e.Width));
  m.Raw("height", std::to_string(e.Height));
  if (e.Kind == TCatalogueKind::Design) {
    m.Raw("stitches", std::to_string(e.Stitches));
    m.Raw("changes", std::to_string(e.ThreadChanges));
    m.Raw("colours", std::to_string(e.Colours));
    m.Count("jumps", e.Jumps);
    m.Count("trims", e.Trims);
    m.Figure("metres", e.ThreadMetres);
    m.Figure("seconds", e.SewingSeconds);
    std::string threads = "[";
    for (std::size_t t = 0; t < e.Threads.size(); ++t) {
      if (t) threads += ',';
      AppendThread(threads, e.Threads[t]);
    }
    m.Raw("threads", threads + "]");
  }
  m.Close();
}

// The page's data; page.js reads it by the names written here.
std::string DataJson(const TCatalogue& c) {
  // Folders by name; entries refer to them by number.
  std::map<std::string, std::size_t> folders;
  for (const TCatalogueEntry& e : c.Entries) folders.emplace(e.Folder, 0);
  std::string j = "{\"title\":" + JsonString(c.Title) + ",\"folders\":[";
  std::size_t n = 0;
  for (auto& [name, index] : folders) {
    j += (n ? "," : "") + JsonString(name);
    index = n++;
  }
  j += "],\n\"entries\":[";
  for (std::size_t i = 0; i < c.Entries.size(); ++i) {
    j += i ? ",\n" : "\n";
    AppendEntry(j, folders[c.Entries[i].Folder], c.Entries[i]);
  }
  j += "],\n\"failures\":[";
  for (std::size_t i = 0; i < c.Failures.size(); ++i) {
    const TCatalogueFailure& f = c.Failures[i];
    j += i ? ",\n" : "\n";
    TJsonMembers m(j);
    m.Text("folder", f.Folder, true);
    m.Text("name", f.Name, true);
    m.Text("reason", f.Reason, true);
    m.Close();
  }
  return j + "]}";
}

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void AppendEscaped(std::string& url, const std::string& segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : segment) {
    if (IsUnreserved(c)) {
      url += char(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
}

}  // namespace

std::string CatalogueHtml(const TCatalogue& catalogue) {
  namespace web = catalogue_page;
  std::string page(web::kHead, sizeof web::kHead);
  AppendScriptSafe(page, DataJson(catalogue));
  page.append(web::kTail, sizeof web::kTail);
  return page;
}

std::string RelativeUrl(const fs::path& target, const fs::path& pageFolder) {
  const fs::path relative = target.lexically_relative(pageFolder);
  if (relative.empty()) {
    // Another drive: the absolute path as a file URL, "file:///C:/folder/name.png".
    std::string url = "file://";
    if (target.has_root_name()) url += "/" + PathToUtf8(target.root_name());
    for (const fs::path& part : target.relative_path()) {
      url += '/';
      AppendEscaped(url, PathToUtf8(part));
    }
    return url;
  }
  std::string url;
  for (const fs::path& part : relative) {
    if (!url.empty()) url += '/';
    AppendEscaped(url, PathToUtf8(part));
  }
  return url;
}

}  // namespace thumbrix::cli
