// The parameters of a request body or query string: an ordered list of named items with typed access
// by name, and the parsers of the two form encodings of HTTP bodies (application/x-www-form-urlencoded
// and multipart/form-data or multipart/mixed, nested parts included).
//
// Names compare without regard to ASCII letter case; several items may share a name. A query is a
// value of one thread: it takes no lock.
//
// Bodies are captured traffic: parsing is linear in the body size, nested multipart parts stop at
// kMaxMultipartDepth levels, and a body that breaks the framing stops the parse with the items read
// so far kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vx/GenUtil.h"
#include "wi/HttpHeader.h"

namespace wi {

using vx::Ref;

// One item of a query.
struct TWebQueryPair {
  std::string Name;
  // A string for parsed data, a nested IWebQuery (as an interface value) for a nested multipart
  // part, any type through the typed setters.
  vx::Variant Value;
  // The file name of a multipart part; empty otherwise.
  std::string FileName;
  // The part's header lines after its disposition line; empty for url-encoded items and parts
  // without further lines.
  Ref<IHttpHeader> Header;
};

// How deep multipart parts may nest inside each other; a deeper part raises EvxValidation.
inline constexpr int kMaxMultipartDepth = 16;

// Messages begin with "vxWebServer."; checks raise vx::EvxValidation unless said otherwise.
//
// Empty values: unassigned, null, an empty 8-bit string and an empty interface (plain or dispatch);
// every other value, an empty wide string included, counts as set.
//
// Typed access: each getter of one value reads GetValue and converts it; each plural getter converts
// every value of GetValues; each getter with a default converts GetValueDef. A failed conversion
// raises "vxWebServer: unable to convert <value>, in item named "<name>", to type <type>", the value in
// its debug form (vx::VariantToDebugText) and the type one of "Boolean", "Currency", "TDateTime",
// "floating-point", "Integer", "Interface", "String". GetAsDateTime reads a text value with every
// '-' turned into '/' under the user's date format (wi/UserDateFormat.h); the plural and default
// forms read text values under that format as they are. Every getter by name raises the IndexOfName
// error when the name occurs more than once.
struct IWebQuery : virtual vx::IInterface {
  VX_IID("{C7CA7A9C-9194-4894-AEE6-EC0276D07064}");
  // Each item as name=text of the value, encoded by QueryListToString (names and values
  // percent-encoded, joined by '&'). A value without a text form (a nested query) raises
  // vx::EConvertError.
  virtual std::string GetQueryString() = 0;
  // Empties the query, splits Text at '&', URL-decodes each piece as a whole (a bad escape raises
  // HTTPDecode's error) and makes one item of each: the text before its first '=' is the name, the
  // rest the value; a piece without '=' gives an empty value. Decoding comes first, so an encoded '='
  // in a name splits there.
  virtual void SetQueryString(std::string_view text) = 0;

  virtual std::string GetAsString(std::string_view name) = 0;
  virtual void SetAsString(std::string_view name, std::string_view value) = 0;
  virtual std::vector<std::string> GetAsStrings(std::string_view name) = 0;
  virtual bool GetAsBoolean(std::string_view name) = 0;
  virtual void SetAsBoolean(std::string_view name, bool value) = 0;
  virtual std::vector<bool> GetAsBooleans(std::string_view name) = 0;
  virtual vx::Currency GetAsCurrency(std::string_view name) = 0;
  virtual void SetAsCurrency(std::string_view name, vx::Currency value) = 0;
  virtual std::vector<vx::Currency> GetAsCurrencies(std::string_view name) = 0;
  virtual vx::DateTime GetAsDateTime(std::string_view name) = 0;
  virtual void SetAsDateTime(std::string_view name, vx::DateTime value) = 0;
  virtual std::vector<vx::DateTime> GetAsDateTimes(std::string_view name) = 0;
  virtual double GetAsFloat(std::string_view name) = 0;
  virtual void SetAsFloat(std::string_view name, double value) = 0;
  virtual std::vector<double> GetAsFloats(std::string_view name) = 0;
  virtual int32_t GetAsInteger(std::string_view name) = 0;
  virtual void SetAsInteger(std::string_view name, int32_t value) = 0;
  virtual std::vector<int32_t> GetAsIntegers(std::string_view name) = 0;
  virtual Ref<vx::IInterface> GetAsInterface(std::string_view name) = 0;
  virtual void SetAsInterface(std::string_view name, const Ref<vx::IInterface>& value) = 0;
  virtual std::vector<Ref<vx::IInterface>> GetAsInterfaces(std::string_view name) = 0;

  // The value of the one item of the name; an empty 8-bit string when there is none.
  virtual vx::Variant GetValue(std::string_view name) = 0;
  // The first item of the name takes the value and every later item of the name goes; without one
  // a new item is appended.
  virtual void SetValue(std::string_view name, const vx::Variant& value) = 0;
  // The values of every item of the name, in order.
  virtual std::vector<vx::Variant> GetValues(std::string_view name) = 0;
  // Of the one item of the name; empty when there is none. The setters raise
  // "vxWebServer.TWebQuery.SetFileNameunable to set the filename for the item named '<name>' because
  // there is no such item" (and the same for SetHeader, "the header").
  virtual std::string GetFileName(std::string_view name) = 0;
  virtual void SetFileName(std::string_view name, std::string_view fileName) = 0;
  virtual Ref<IHttpHeader> GetHeader(std::string_view name) = 0;
  virtual void SetHeader(std::string_view name, const Ref<IHttpHeader>& header) = 0;
  virtual bool HasName(std::string_view name) = 0;
  // Exactly one item has the name and its value is not empty.
  virtual bool HasValue(std::string_view name) = 0;
  // Names separated by ';' (see CheckRequiredFields).
  virtual void CheckRequired(std::string_view names) = 0;
  // Each name, trimmed and not empty, must have exactly one item with a value that is not empty.
  // Otherwise a report line is added: "Missing required field: <name>", "Empty value for required
  // field: <name>" or "Duplicated field: <name> (<count> values)". A report raises EvxValidation
  // with its lines joined by CR LF.
  virtual void CheckRequiredFields(std::span<const std::string> names) = 0;
  // Replaces the items by copies of Query's (headers shared); an empty Query raises.
  virtual void Assign(IWebQuery* query) = 0;
  // Clear, then AddStrings.
  virtual void LoadFromStrings(std::span<const std::string> lines) = 0;
  // Appends copies of Query's items; an empty Query raises.
  virtual void Append(IWebQuery* query) = 0;
  // Each line split at its first '=' into name and value (a string; no '=': an empty value) and
  // added; a line with an empty name raises Add's error (the lines before it are added).
  virtual void AddStrings(std::span<const std::string> lines) = 0;
  // One item; one item per value; one item with header and file name. An empty name raises
  // "vxWebServer.TWebQuery.Add: parameter "Name" is blank".
  virtual void Add(std::string_view name, const vx::Variant& value) = 0;
  virtual void Add(std::string_view name, std::span<const vx::Variant> values) = 0;
  virtual void Add(std::string_view name, const vx::Variant& value, const Ref<IHttpHeader>& header,
                   std::string_view fileName) = 0;
  // String items without header or file name at Index (clamped to 0 .. count); the name is not
  // checked.
  virtual void Insert(int32_t index, std::string_view name, std::string_view value) = 0;
  virtual void Insert(int32_t index, std::string_view name, std::span<const std::string> values) = 0;
  // An index outside 0 .. count - 1 raises the GetItem error.
  virtual void Delete(int32_t index) = 0;
  // Removes every item of the name at StartIndex (a negative one counts as 0) or later.
  virtual void DeleteName(std::string_view name, int32_t startIndex) = 0;
  virtual void Clear() = 0;
  // The index of the one item of the name, -1 when none. Several raise "vxWebServer.TWebQuery.
  // IndexOfName: unable to return one value for "<name>" because there are multiple values for it
  // in the query."
  virtual int32_t IndexOfName(std::string_view name) = 0;
  // A request body of the content type. An empty type or application/x-www-form-urlencoded: the
  // rest of the stream is the query string (SetQueryString). multipart/form-data or multipart/mixed:
  // its "boundary" parameter (found among the parameters in any letter case, double quotes removed)
  // is given to LoadFromMultipartStream; without one it raises "vxWebServer.TWebRequest.
  // ReadContentIntoQuery: Invalid content type: <content type>". Any other type changes nothing.
  virtual void ReadContentIntoQuery(vx::IInputStream* stream, std::string_view contentType) = 0;
  // Clears the query and reads the parts of a multipart body. Each part gives an item: the name and
  // file name of its disposition line ("Content-Disposition: form-data; name="..."[; filename="..."]"),
  // its further header lines, and its data as a string, or, when its Content-Type is multipart, a
  // nested query parsed from its data. Errors raise EvxValidation "vxWebServer.TWebQuery.
  // LoadFromMultipartStream: " followed by "Invalid stream format: missing boundary at start",
  // "missing boundary at end", "Invalid stream format: boundary not terminated by CR-LF",
  // "Invalid stream format: invalid "Content-Disposition"", "Invalid stream format: missing
  // "Content-Disposition: form-data"" or "Missing item named "<expected>"; Found item named
  // "<found>"" (a disposition parameter without '=' raises the name=value splitter's error); the
  // items of the parts before stay.
  virtual void LoadFromMultipartStream(vx::IInputStream* stream, std::string_view boundary) = 0;
  virtual int32_t GetCount() = 0;
  // An index outside 0 .. count - 1 raises "vxWebServer.TWebQuery.GetItem: parameter "Index" is out of
  // bounds (<index> is not in 0..<count - 1>)".
  virtual TWebQueryPair GetItem(int32_t index) = 0;
  // The first index at StartIndex (a negative one counts as 0) or later with the name; -1 when none.
  virtual int32_t FindName(std::string_view name, int32_t startIndex) = 0;
  // The distinct names in the order of their first items, spelled as there.
  virtual std::vector<std::string> GetNames() = 0;
  // 0 for an empty name.
  virtual int32_t CountOfName(std::string_view name) = 0;

  virtual std::string GetAsStringDef(std::string_view name, std::string_view defaultValue) = 0;
  virtual bool GetAsBooleanDef(std::string_view name, bool defaultValue) = 0;
  virtual vx::Currency GetAsCurrencyDef(std::string_view name, vx::Currency defaultValue) = 0;
  virtual vx::DateTime GetAsDateTimeDef(std::string_view name, vx::DateTime defaultValue) = 0;
  virtual double GetAsFloatDef(std::string_view name, double defaultValue) = 0;
  virtual int32_t GetAsIntegerDef(std::string_view name, int32_t defaultValue) = 0;
  virtual Ref<vx::IInterface> GetAsInterfaceDef(std::string_view name, const Ref<vx::IInterface>& defaultValue) = 0;
  // When some item has the name: GetValue, unless that is empty; else Default.
  virtual vx::Variant GetValueDef(std::string_view name, const vx::Variant& defaultValue) = 0;
};

// Written under this name (the query string as one string element), read only into an existing
// query: no factory is registered for it. Headers, file names and nested queries are not kept.
inline constexpr std::string_view kWebQueryPersistName = "vxWebServer.Query";

// An empty query; it also answers vx::IPersistObject.
Ref<IWebQuery> NewWebQuery();

}  // namespace wi
