// The document a browser shows and its host-side window object (see plat/browser/WebBrowser.h for
// the contract). Both live on the UI thread; a new document (and window) is made for every page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plat/automation/Binder.h"
#include "plat/browser/WebBrowser.h"

namespace wh {

// The window object: a property bag with "var" declarations, no script engine.
class THtmlWindow final : public vx::TInterfacedObject, public plat::browser::IHTMLWindow2, public plat::ISupportErrorInfo {
 public:
  // info: the description of IHTMLWindow2 (its execScript member).
  explicit THtmlWindow(vx::Ref<plat::ITypeInfo> info);

  plat::HResult GetTypeInfoCount(uint32_t* count) override;
  plat::HResult GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) override;
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override;
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                       plat::ExcepInfo* excep, uint32_t* argErr) override;
  plat::HResult InterfaceSupportsErrorInfo(const vx::Guid& iid) override;

  plat::HResult ExecScript(const vx::WideString& code, const vx::WideString& language, vx::Variant* result) override;

  // In-process access: the value of a name that exists, or nothing.
  std::optional<vx::Variant> Property(std::u16string_view name) const;
  void PutProperty(std::u16string_view name, vx::Variant value);
  // Drops every value (the document is gone; objects held here are released).
  void Clear();

  static constexpr plat::DispId kExecScriptId = 1;
  static constexpr plat::DispId kFirstPropertyId = 1000;

 private:
  struct Slot {
    vx::WideString Name;
    bool Exists = false;
    vx::Variant Value;
  };
  Slot& SlotOf(std::u16string_view name);  // made (not existing) when new

  vx::Ref<plat::ITypeInfo> info_;
  std::vector<Slot> slots_;  // dispid = kFirstPropertyId + index
};

class THtmlDocument final : public vx::TInterfacedObject, public plat::browser::IHTMLDocument2, public plat::ISupportErrorInfo {
 public:
  // lib: the web host's type library (descriptions of the document and window interfaces).
  THtmlDocument(const vx::Ref<plat::ITypeLib>& lib, vx::WideString url, vx::WideString title, std::string text);

  plat::HResult GetTypeInfoCount(uint32_t* count) override { return dispatcher_.GetTypeInfoCount(count); }
  plat::HResult GetTypeInfo(uint32_t index, vx::Ref<plat::ITypeInfo>* info) override {
    return dispatcher_.GetTypeInfo(index, info);
  }
  plat::HResult GetIDsOfNames(std::span<const std::u16string_view> names, std::span<plat::DispId> ids) override {
    return dispatcher_.GetIDsOfNames(names, ids);
  }
  plat::HResult Invoke(plat::DispId id, uint16_t flags, const plat::DispParams& params, vx::Variant* result,
                       plat::ExcepInfo* excep, uint32_t* argErr) override {
    return dispatcher_.Invoke(this, id, flags, params, result, excep, argErr);
  }
  plat::HResult InterfaceSupportsErrorInfo(const vx::Guid& iid) override;

  plat::HResult GetTitle(vx::WideString* title) override;
  plat::HResult GetURL(vx::WideString* url) override;
  plat::HResult GetParentWindow(vx::Ref<plat::browser::IHTMLWindow2>* window) override;

  const vx::WideString& Title() const { return title_; }
  const vx::WideString& Url() const { return url_; }
  const std::string& Text() const { return text_; }  // the visible text (UTF-8)
  THtmlWindow& Window() { return *window_; }

  static const plat::DispatchTable<THtmlDocument>& Table();

 private:
  plat::Dispatcher dispatcher_;
  vx::WideString url_, title_;
  std::string text_;
  vx::Ref<THtmlWindow> window_;
};

// The web host's type library (compiled in), parsed; raises EOleError when the text is broken.
vx::Ref<plat::ITypeLib> LoadWebHostTypeLib();
// Its JSON text.
std::string_view WebHostTypeLibText();

}  // namespace wh
