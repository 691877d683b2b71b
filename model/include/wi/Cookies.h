// The two cookie headers of a captured request: the request's Cookie value as name=value lines and
// the response's Set-Cookie values as cookie objects (name, value, path, domain and the expiry as
// the text received).
#pragma once

#include <string>
#include <string_view>

#include "vx/GenUtil.h"

namespace vx {
struct IStringList;
struct IIntfList;
}  // namespace vx

namespace wi {

using vx::Ref;

// One cookie a response set. Not thread-safe: a value of the thread that parsed it.
struct IwiSetCookie : virtual vx::IInterface {
  VX_IID("{987A1BA7-4C0D-4327-BD47-6018F7CA824F}");
  virtual std::string GetDomain() = 0;
  // The expiry date as received; it is not parsed.
  virtual std::string GetExpires() = 0;
  virtual std::string GetName() = 0;
  virtual std::string GetPath() = 0;
  virtual std::string GetValue() = 0;
  virtual void SetDomain(std::string_view value) = 0;
  virtual void SetExpires(std::string_view value) = 0;
  virtual void SetName(std::string_view value) = 0;
  virtual void SetPath(std::string_view value) = 0;
  virtual void SetValue(std::string_view value) = 0;
};

// Every field empty.
Ref<IwiSetCookie> NewSetCookie();
Ref<IwiSetCookie> CreateSetCookie(std::string_view name, std::string_view value, std::string_view path,
                                  std::string_view domain, std::string_view expires);

// A new string list (separator '='): Text decoded by SafeURLDecode, then split at ';' with empty
// pieces dropped. Pieces are not trimmed, so each cookie after the first keeps the blank that
// followed the ';' ("a=1; b=2" gives "a=1" and " b=2").
Ref<vx::IStringList> ParseCookieHeader(std::string_view text);

// A new list of IwiSetCookie from Text, one Set-Cookie value per line, decoded as a whole by
// SafeURLDecode first. Each line is split at ';' (empty pieces dropped) and every piece trimmed; the
// first piece gives the name (the text before its first '=') and the value (the text after it; a
// piece without '=' loses its first character, as a string list's value of such a line does), and
// the first pieces named Domain, Expires and Path (any letter case) give those fields. Other
// attributes are dropped. A line whose pieces are all empty (an empty or blank line, only ';')
// gives no cookie.
Ref<vx::IIntfList> ParseSetCookieHeaders(std::string_view text);

}  // namespace wi
