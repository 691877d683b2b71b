/*
 * Builds cookie records from header text. ParseCookieHeader URL-decodes a Cookie header and splits
 * it at ';' into a string list, dropping empty pieces. ParseSetCookieHeaders URL-decodes the text,
 * takes each of its lines as one Set-Cookie value, trims that value's ';'-separated pieces, and
 * turns the first piece's name and value, together with the Path, Domain and Expires attributes,
 * into a record added to an interface list. RegisterCookies registers the record's interface name.
 */
#include "wi/Cookies.h"

#include "vx/IntfList.h"
#include "vx/StringList.h"
#include "vx/StringUtil.h"
#include "wi/HttpHeader.h"
#include "wi/WinInetUtil.h"

namespace wi {

using namespace vx;

namespace {

// A plain holder of five strings: the constructor and setters copy the views they get into owned
// strings, so the caller's text need not outlive the record.
class TwiSetCookieImpl : public TInterfacedObject, public virtual IwiSetCookie {
 public:
  TwiSetCookieImpl(std::string_view name, std::string_view value, std::string_view path, std::string_view domain,
                   std::string_view expires)
      : name_(name), value_(value), path_(path), domain_(domain), expires_(expires) {}

  std::string GetDomain() override { return domain_; }
  std::string GetExpires() override { return expires_; }
  std::string GetName() override { return name_; }
  std::string GetPath() override { return path_; }
  std::string GetValue() override { return value_; }
  void SetDomain(std::string_view value) override { domain_ = value; }
  void SetExpires(std::string_view value) override { expires_ = value; }
  void SetName(std::string_view value) override { name_ = value; }
  void SetPath(std::string_view value) override { path_ = value; }
  void SetValue(std::string_view value) override { value_ = value; }

 private:
  std::string name_, value_, path_, domain_, expires_;
};

// The value of the first piece with the name; empty when there is none.
std::string Attribute(IStringList* pieces, std::string_view name) {
  // Only the first match counts, so a line with two Path pieces yields the earlier one.
  const int32_t i = pieces->IndexOfName(name);
  return i < 0 ? std::string() : pieces->GetValueFromIndex(i);
}

}  // namespace

// An empty record whose fields are meant to be filled through the setters.
Ref<IwiSetCookie> NewSetCookie() { return MakeRef<TwiSetCookieImpl>("", "", "", "", ""); }

Ref<IwiSetCookie> CreateSetCookie(std::string_view name, std::string_view value, std::string_view path,
                                  std::string_view domain, std::string_view expires) {
  return MakeRef<TwiSetCookieImpl>(name, value, path, domain, expires);
}

Ref<IStringList> ParseCookieHeader(std::string_view text) {
  auto cookies = NewStringList();
  // Decoding comes before splitting, so an encoded "%3B" turns into a ';' and splits the pair as
  // well.
  SplitString(";", SafeURLDecode(text), cookies.get(), /*skipEmpty=*/true, /*ignoreCase=*/false);
  return cookies;
}

Ref<IIntfList> ParseSetCookieHeaders(std::string_view text) {
  auto cookies = NewIntfList(IwiSetCookie::IID);
  auto lines = NewStringList();
  lines->SetTextStr(SafeURLDecode(text));
  auto pieces = NewStringList();
  // The whole text is decoded before it is cut into lines, so encoded line breaks also separate
  // cookies.
  for (const std::string& line : lines->ToArray()) {
    std::vector<std::string> parts = SplitString(";", line, /*skipEmpty=*/true, /*ignoreCase=*/false);
    bool blank = true;
    for (std::string& part : parts) {
      part = TrimText(part);
      blank = blank && part.empty();
    }
    // A server's empty, blank or ';'-only Set-Cookie value sets nothing; it must not cost the
    // cookies around it.
    if (blank) continue;
    // One list is reused for every line and is reloaded here from this line's trimmed parts.
    pieces->AssignArray(parts);
    // The first piece gives the name and value, e.g. "id=7; Path=/" yields name "id", value "7"
    // and path "/"; attributes that are absent stay empty.
    cookies->Add(CreateSetCookie(pieces->GetName(0), pieces->GetValueFromIndex(0), Attribute(pieces.get(), "Path"),
                                 Attribute(pieces.get(), "Domain"), Attribute(pieces.get(), "Expires")));
  }
  return cookies;
}

void RegisterCookies() { RegisterInterface<IwiSetCookie>("IwiSetCookie"); }

}  // namespace wi
