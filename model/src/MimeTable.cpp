// The built-in MIME table and its look-ups.
#include "wi/MimeTable.h"

#include <array>

namespace wi {

namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// The rows exactly as the table has always had them, odd values and repeated extensions included:
// stored files and saved bodies were named from these answers.
constexpr std::array<std::string_view, 136> kRows{
    ".aiff=audio/x-aiff", ".au=audio/basic", ".mid=midi/mid", ".mp3=audio/x-mpg", ".m3u=audio/x-mpegurl",
    ".qcp=audio/vnd.qcelp", ".ra=audio/x-realaudio", ".wav=audio/x-wav", ".gsm=audio/x-gsm",
    ".wax=audio/x-ms-wax", ".wma=audio/x-ms-wma", ".ram=audio/x-pn-realaudio",
    ".mjf=audio/x-vnd.AudioExplosion.MjuiceMediaFile", ".bmp=image/bmp", ".gif=image/gif", ".jpg=image/jpeg",
    ".jpeg=image/jpeg", ".jpe=image/jpeg", ".pict=image/x-pict", ".png=image/x-png", ".svg=image/svg-xml",
    ".tif=image/x-tiff", ".rf=image/vnd.rn-realflash", ".rp=image/vnd.rn-realpix", ".ico=image/x-icon",
    ".art=image/x-jg", ".pntg=image/x-macpaint", ".qtif=image/x-quicktime", ".sgi=image/x-sgi",
    ".targa=image/x-targa", ".xbm=image/xbm", ".psd=image/x-psd", ".pnm=image/x-portable-anymap",
    ".pbm=image/x-portable-bitmap", ".pgm=image/x-portable-graymap", ".ppm=image/x-portable-pixmap",
    ".rgb=image/x-rgb", ".xbm=image/x-xbitmap", ".xpm=image/x-xpixmap", ".xwd=image/x-xwindowdump",
    ".323=text/h323", ".xml=text/xml", ".uls=text/iuls", ".txt=text/plain", ".rtx=text/richtext",
    ".wsc=text/scriptlet", ".rt=text/vnd.rn-realtext", ".htt=text/webviewhtml", ".htc=text/x-component",
    ".vcf=text/x-vcard", ".avi=video/x-msvideo", ".flc=video/flc", ".mpeg=video/x-mpeg2a",
    ".mov=video/quicktime", ".rv=video/vnd.rn-realvideo", ".ivf=video/x-ivf", ".wm=video/x-ms-wm",
    ".wmp=video/x-ms-wmp", ".wmv=video/x-ms-wmv", ".wmx=video/x-ms-wmx", ".wvx=video/x-ms-wvx",
    ".rms=video/vnd.rn-realvideo-secure", ".asx=video/x-ms-asf-plugin", ".movie=video/x-sgi-movie",
    ".wmd=application/x-ms-wmd", ".wms=application/x-ms-wms", ".wmz=application/x-ms-wmz",
    ".p12=application/x-pkcs12", ".p7b=application/x-pkcs7-certificates",
    ".p7r=application/x-pkcs7-certreqresp", ".qtl=application/x-quicktimeplayer", ".rtsp=application/x-rtsp",
    ".swf=application/x-shockwave-flash", ".sit=application/x-stuffit", ".tar=application/x-tar",
    ".man=application/x-troff-man", ".urls=application/x-url-list", ".zip=application/x-zip-compressed",
    ".cdf=application/x-cdf", ".fml=application/x-file-mirror-list", ".fif=application/fractals",
    ".spl=application/futuresplash", ".hta=application/hta", ".hqx=application/mac-binhex40",
    ".doc=application/msword", ".pdf=application/pdf", ".p10=application/pkcs10",
    ".p7m=application/pkcs7-mime", ".p7s=application/pkcs7-signature", ".cer=application/x-x509-ca-cert",
    ".crl=application/pkix-crl", ".ps=application/postscript", ".sdp=application/x-sdp",
    ".setpay=application/set-payment-initiation", ".setreg=application/set-registration-initiation",
    ".smil=application/smil", ".ssm=application/streamingmedia", ".xfdf=application/vnd.adobe.xfdf",
    ".fdf=application/vnd.fdf", ".xls=application/x-msexcel", ".sst=application/vnd.ms-pki.certstore",
    ".pko=application/vnd.ms-pki.pko", ".cat=application/vnd.ms-pki.seccat",
    ".stl=application/vnd.ms-pki.stl", ".rmf=application/vnd.rmf", ".rm=application/vnd.rn-realmedia",
    ".rnx=application/vnd.rn-realplayer", ".rjs=application/vnd.rn-realsystem-rjs",
    ".rmx=application/vnd.rn-realsystem-rmx", ".rmp=application/vnd.rn-rn_music_package",
    ".rsml=application/vnd.rn-rsml", ".vsl=application/x-cnet-vsl", ".z=application/x-compress",
    ".tgz=application/x-compressed", ".dir=application/x-director", ".gz=application/x-gzip",
    ".uin=application/x-icq", ".hpf=application/x-icq-hpf", ".pnq=application/x-icq-pnq",
    ".scm=application/x-icq-scm", ".ins=application/x-internet-signup", ".iii=application/x-iphone",
    ".latex=application/x-latex", ".nix=application/x-mix-transfer", ".wbmp=image/vnd.wap.wbmp",
    ".wml=text/vnd.wap.wml", ".wmlc=application/vnd.wap.wmlc", ".wmls=text/vnd.wap.wmlscript",
    ".wmlsc=application/vnd.wap.wmlscriptc", ".css=text/css", ".htm=text/html", ".html=text/html",
    ".shtml=server-parsed-html", ".xml=text/xml", ".sgm=text/sgml", ".sgml=text/sgml"
};

// Letter case is folded for ASCII letters only: the table is plain ASCII, and other bytes of a name
// must not change with any locale.
std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

}  // namespace

std::span<const std::string_view> BuiltInMimeRows() { return kRows; }

void TvxMimeTable::Add(std::string_view ext, std::string_view mimeType) {
  std::string key = LowerAscii(ext);
  if (key.empty() || key.front() != '.') key.insert(key.begin(), '.');
  std::string type = LowerAscii(mimeType);
  // A repeated extension keeps its first type but still names its own type the other way: the
  // second ".xbm" row makes "image/x-xbitmap" map back to ".xbm".
  typeToExt_.insert_or_assign(type, key);
  extToType_.try_emplace(std::move(key), std::move(type));
}

void TvxMimeTable::AddLine(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    Add(line, {});
  } else {
    Add(line.substr(0, eq), line.substr(eq + 1));
  }
}

void TvxMimeTable::LoadDefaults() {
  for (std::string_view row : kRows) AddLine(row);
}

std::string TvxMimeTable::TypeOf(std::string_view ext) const {
  const auto it = extToType_.find(LowerAscii(ext));
  return it == extToType_.end() ? std::string() : it->second;
}

std::string TvxMimeTable::GetMimeType(std::string_view fileName) const {
  const size_t pos = fileName.find_last_of(".\\:");
  std::string type;
  if (pos != std::string_view::npos && fileName[pos] == '.') type = TypeOf(fileName.substr(pos));
  return type.empty() ? std::string(kOctetStream) : type;
}

std::string TvxMimeTable::FindMimeType(std::string_view url) const {
  const size_t pos = url.find_last_of(".\\");
  if (pos == std::string_view::npos || url[pos] != '.') return {};
  return TypeOf(url.substr(pos));
}

std::string TvxMimeTable::GetExtension(std::string_view mimeType) const {
  const auto it = typeToExt_.find(LowerAscii(mimeType));
  return it == typeToExt_.end() ? std::string() : it->second;
}

const TvxMimeTable& MimeTable() {
  static const TvxMimeTable table = [] {
    TvxMimeTable t;
    t.LoadDefaults();
    t.Add(".js", "application/x-javascript");
    return t;
  }();
  return table;
}

std::string GetMimeType(std::string_view fileName) { return MimeTable().GetMimeType(fileName); }

}  // namespace wi
