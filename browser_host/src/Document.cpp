// The document and its window object.
#include "wh/Document.h"

#include <algorithm>

#include "vx/Strings.h"

extern "C" const char kWebHostTypeLib[];

namespace wh {

namespace pb = plat::browser;

namespace {

// Identifiers are ASCII letters, '_' and '$', with digits allowed after the first character.
bool IsIdentStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$'; }
bool IsIdentChar(char16_t c) { return IsIdentStart(c) || (c >= u'0' && c <= u'9'); }
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Folds only ASCII A to Z, so letters outside ASCII must match exactly.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The names a code of "var" declarations declares, or nothing when it is anything else.
std::optional<std::vector<vx::WideString>> ParseDeclarations(std::u16string_view code) {
  std::vector<vx::WideString> names;
  size_t i = 0;
  auto skip = [&] {
    while (i < code.size() && IsBlank(code[i])) ++i;
  };
  for (;;) {
    skip();
    while (i < code.size() && code[i] == u';') {
      ++i;
      skip();
    }
    if (i >= code.size()) break;
    // "var" must be lower case and followed by a blank, so "var" alone or "variable" fails.
    if (code.substr(i, 3) != u"var" || i + 3 >= code.size() || !IsBlank(code[i + 3])) return std::nullopt;
    i += 3;
    for (;;) {
      skip();
      const size_t start = i;
      if (i >= code.size() || !IsIdentStart(code[i])) return std::nullopt;
      while (i < code.size() && IsIdentChar(code[i])) ++i;
      names.emplace_back(code.substr(start, i - start));
      skip();
      if (i < code.size() && code[i] == u',') {
        ++i;
        continue;
      }
      break;
    }
    if (i < code.size() && code[i] != u';') return std::nullopt;
  }
  if (names.empty()) return std::nullopt;
  return names;
}

}  // namespace

std::string_view WebHostTypeLibText() { return kWebHostTypeLib; }

vx::Ref<plat::ITypeLib> LoadWebHostTypeLib() {
  vx::Ref<plat::ITypeLib> lib;
  plat::OleCheck(plat::LoadTypeLibFromText(WebHostTypeLibText(), &lib));
  return lib;
}

// ---- THtmlWindow ----------------------------------------------------------------------------------

THtmlWindow::THtmlWindow(vx::Ref<plat::ITypeInfo> info) : info_(std::move(info)) {}

plat::HResult THtmlWindow::GetTypeInfoCount(uint32_t* count) {
  if (!count) return plat::E_POINTER;
  *count = info_ ? 1 : 0;
  return plat::S_OK;
}

plat::HResult THtmlWindow::GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) {
  if (!info) return plat::E_POINTER;
  *info = nullptr;
  if (index != 0 || !info_) return plat::DISP_E_BADINDEX;
  *info = info_;
  return plat::S_OK;
}

// Only the first name is resolved; any further names (parameter names) stay DISPID_UNKNOWN and
// make the call return DISP_E_UNKNOWNNAME.
plat::HResult THtmlWindow::GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) {
  if (ids.size() < names.size()) return plat::E_INVALIDARG;
  if (names.empty()) return plat::S_OK;
  std::fill(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(names.size()), plat::DISPID_UNKNOWN);
  if (EqualsNoCase(names[0], u"execScript")) {
    // With type info the lookup is delegated; without it execScript gets kExecScriptId. The name
    // match is case-insensitive here, but property names are matched exactly.
    if (info_) return info_->GetIDsOfNames(names, ids);
    ids[0] = kExecScriptId;
    return names.size() == 1 ? plat::S_OK : plat::DISP_E_UNKNOWNNAME;
  }
  // Any other name is a property of the bag: known ones keep their id, a new one gets an id now and
  // exists once something is put on it.
  if (names[0].empty()) return plat::DISP_E_UNKNOWNNAME;
  // A new name gets a slot that does not exist yet, so getting it fails with member-not-found
  // until a put or a declaration; the first name in an empty bag gets kFirstPropertyId.
  SlotOf(names[0]);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].Name == names[0]) ids[0] = kFirstPropertyId + static_cast<plat::DispId>(i);
  return names.size() == 1 ? plat::S_OK : plat::DISP_E_UNKNOWNNAME;
}

THtmlWindow::Slot& THtmlWindow::SlotOf(std::u16string_view name) {
  for (Slot& s : slots_)
    if (s.Name == name) return s;
  slots_.push_back(Slot{vx::WideString(name), false, {}});
  return slots_.back();
}

plat::HResult THtmlWindow::Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                                  plat::ExcepInfo* excep, uint32_t*) {
  if (result) *result = vx::Variant();
  if (id == kExecScriptId && (flags & plat::DISPATCH_METHOD)) {
    // execScript takes one or two positional arguments and no named ones.
    if (params.Args.empty() || params.Args.size() > 2 || !params.Named.empty()) return plat::DISP_E_BADPARAMCOUNT;
    vx::WideString code, language;
    try {
      code = vx::VarToWide(params.Args[0].Value());
      // A missing second argument leaves the language empty, which ExecScript accepts as JScript.
      if (params.Args.size() > 1 && !plat::IsMissingArg(params.Args[1].Value()))
        language = vx::VarToWide(params.Args[1].Value());
    } catch (...) {
      return plat::DISP_E_TYPEMISMATCH;
    }
    vx::Variant out;
    const plat::HResult hr = ExecScript(code, language, &out);
    if (plat::Failed(hr)) {
      // A failure becomes DISP_E_EXCEPTION, carrying the HRESULT and, when an error record is set,
      // its description.
      if (excep) {
        auto record = plat::GetErrorInfo();
        excep->Code = hr;
        if (record) excep->Description = record->Description;
      }
      return plat::DISP_E_EXCEPTION;
    }
    if (result) *result = std::move(out);
    return plat::S_OK;
  }
  // Ids below kFirstPropertyId or past the last slot are rejected; the subtraction is done only
  // after the lower bound is checked.
  if (id < kFirstPropertyId || static_cast<size_t>(id - kFirstPropertyId) >= slots_.size())
    return plat::DISP_E_MEMBERNOTFOUND;
  Slot& slot = slots_[static_cast<size_t>(id - kFirstPropertyId)];
  // A put takes precedence over a get when the flags combine both.
  if (flags & (plat::DISPATCH_PROPERTYPUT | plat::DISPATCH_PROPERTYPUTREF)) {
    if (params.Args.size() != 1) return plat::DISP_E_BADPARAMCOUNT;
    slot.Value = params.Args.back().Value();
    slot.Exists = true;
    return plat::S_OK;
  }
  if (flags & (plat::DISPATCH_PROPERTYGET | plat::DISPATCH_METHOD)) {
    if (!slot.Exists) return plat::DISP_E_MEMBERNOTFOUND;
    if (!params.Args.empty()) return plat::DISP_E_BADPARAMCOUNT;
    if (result) *result = slot.Value;
    return plat::S_OK;
  }
  return plat::DISP_E_MEMBERNOTFOUND;
}

plat::HResult THtmlWindow::InterfaceSupportsErrorInfo(const vx::Guid& iid) {
  return iid == pb::IHTMLWindow2::IID ? plat::S_OK : plat::S_FALSE;
}

plat::HResult THtmlWindow::ExecScript(const vx::WideString& code, const vx::WideString& language, vx::Variant* result) {
  return plat::SafeCall(
      pb::IHTMLWindow2::IID,
      [&] {
        // The language may be empty or "javascript" or "jscript" in any ASCII case.
        if (!language.empty() && !EqualsNoCase(language, u"javascript") && !EqualsNoCase(language, u"jscript"))
          throw plat::EOleError("Only JScript declarations are understood", plat::E_INVALIDARG);
        auto names = ParseDeclarations(code);
        // No script engine: only declarations of page-script variables are understood.
        if (!names) throw plat::EOleError("This browser runs no script; only \"var NAME\" is understood", plat::E_NOTIMPL);
        // Declaring marks each name existing and keeps its current value, empty for a new one, so
        // declaring again never resets a value.
        for (const vx::WideString& n : *names) {
          Slot& s = SlotOf(n);
          s.Exists = true;
        }
      },
      result);
}

// Only slots that exist are returned; a name that was merely looked up gives nothing.
std::optional<vx::Variant> THtmlWindow::Property(std::u16string_view name) const {
  for (const Slot& s : slots_)
    if (s.Name == name && s.Exists) return s.Value;
  return std::nullopt;
}

void THtmlWindow::PutProperty(std::u16string_view name, vx::Variant value) {
  Slot& s = SlotOf(name);
  s.Value = std::move(value);
  s.Exists = true;
}

void THtmlWindow::Clear() {
  // Values go after the table is empty: releasing one may call back into this window.
  std::vector<Slot> gone;
  gone.swap(slots_);
}

// ---- THtmlDocument --------------------------------------------------------------------------------

namespace {
// Gives a null type info when there is no library or it lacks the interface.
vx::Ref<plat::ITypeInfo> InfoOf(const vx::Ref<plat::ITypeLib>& lib, const vx::Guid& iid) {
  vx::Ref<plat::ITypeInfo> info;
  if (lib) lib->GetTypeInfoOfGuid(iid, &info);
  return info;
}
}  // namespace

const plat::DispatchTable<THtmlDocument>& THtmlDocument::Table() {
  static const plat::DispatchTable<THtmlDocument> table = plat::DispatchTable<THtmlDocument>()
                                                              .propget("title", &THtmlDocument::GetTitle)
                                                              .propget("URL", &THtmlDocument::GetURL)
                                                              .propget("parentWindow", &THtmlDocument::GetParentWindow);
  return table;
}

// Each document gets a fresh window, so properties set on one page's window do not carry over to
// the next.
THtmlDocument::THtmlDocument(const vx::Ref<plat::ITypeLib>& lib, vx::WideString url, vx::WideString title, std::string text)
    : dispatcher_(InfoOf(lib, pb::IHTMLDocument2::IID), Table()),
      url_(std::move(url)),
      title_(std::move(title)),
      text_(std::move(text)),
      window_(vx::MakeRef<THtmlWindow>(InfoOf(lib, pb::IHTMLWindow2::IID))) {}

plat::HResult THtmlDocument::InterfaceSupportsErrorInfo(const vx::Guid& iid) {
  return iid == pb::IHTMLDocument2::IID ? plat::S_OK : plat::S_FALSE;
}

plat::HResult THtmlDocument::GetTitle(vx::WideString* title) {
  return plat::SafeCall(pb::IHTMLDocument2::IID, [&] { *title = title_; }, title);
}

plat::HResult THtmlDocument::GetURL(vx::WideString* url) {
  return plat::SafeCall(pb::IHTMLDocument2::IID, [&] { *url = url_; }, url);
}

plat::HResult THtmlDocument::GetParentWindow(vx::Ref<pb::IHTMLWindow2>* window) {
  return plat::SafeCall(pb::IHTMLDocument2::IID, [&] { *window = window_; }, window);
}

}  // namespace wh
