// Re-raising with a new message, errors in destructors and release paths, and the exception wrapper.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "vx/Format.h"
#include "vx/Interface.h"

namespace vx {

// ---- Re-raising ---------------------------------------------------------------------------------

// Inside a catch block: replaces every "[e.message]" in text (any letter case) by the current
// message of the exception being handled, stores the result as its message and rethrows the same
// exception object. An exception that is not a vx::Exception is rethrown as a vx::Exception carrying
// its what(). Outside a handler raises EvxValidation
// "vxGenUtil.ReRaiseWithMessage: this routine must be called from within an exception handler".
[[noreturn]] void ReRaiseWithMessage(std::string_view text);
template <class... Args>
[[noreturn]] void ReRaiseWithMessageFmt(std::string_view fmt, const Args&... args) {
  ReRaiseWithMessage(Format(fmt, args...));
}
// Replaces every occurrence of the marker (any letter case) in text by message.
std::string ReplaceMessageMarker(std::string_view text, std::string_view message);

inline constexpr std::string_view kDestructorErrorPrefix = "*WARNING* An error occurred in a destructor: ";

// Inside a catch block of an explicit release path (Close, Finalize): re-raises the error with the
// destructor prefix, added once however many nested releases it passes.
[[noreturn]] void HandleDestructorError();

// Destructors never throw. An error raised while a destructor frees owned parts is caught and
// handed to this hook (with the prefixed message). The default hook writes a debug trace.
using DestructorErrorHook = void (*)(const std::string& message);
DestructorErrorHook SetDestructorErrorHook(DestructorErrorHook hook);
// Call from a catch(...) block inside a destructor.
void ReportDestructorError() noexcept;

// Runs f; an error it raises goes to the destructor-error hook. For use inside destructors.
template <class F>
void DestructorGuard(F&& f) noexcept {
  try {
    f();
  } catch (...) {
    ReportDestructorError();
  }
}

// The message of the exception being handled (vx::Exception, std::exception or "unknown error").
std::string CurrentExceptionMessage();
std::string CurrentExceptionClassName();

// ---- Exception wrapper --------------------------------------------------------------------------

struct IExceptionWrapper : virtual IInterface {
  VX_IID("{E2431FC9-C561-45A0-A328-1F558828D95E}");
  virtual std::exception_ptr GetException() = 0;
  virtual void SetException(std::exception_ptr e) = 0;
  virtual bool GetOwnsException() = 0;
  virtual void SetOwnsException(bool value) = 0;
  virtual bool GetSilent() = 0;
  virtual void SetSilent(bool value) = 0;
  virtual bool HasException() = 0;
  // Nothing when empty; else detaches the exception and raises it (marked silent when Silent is set).
  virtual void RaiseException() = 0;
};

class TExceptionWrapper : public TInterfacedObject, public virtual IExceptionWrapper {
 public:
  explicit TExceptionWrapper(std::exception_ptr e = nullptr, bool ownsException = true)
      : e_(std::move(e)), owns_(ownsException) {}
  std::exception_ptr GetException() override { return e_; }
  void SetException(std::exception_ptr e) override { e_ = std::move(e); }
  bool GetOwnsException() override { return owns_; }
  void SetOwnsException(bool value) override { owns_ = value; }
  bool GetSilent() override { return silent_; }
  void SetSilent(bool value) override { silent_ = value; }
  bool HasException() override { return e_ != nullptr; }
  void RaiseException() override;

 private:
  std::exception_ptr e_;
  bool owns_;
  bool silent_ = false;
};

// True while an error is being re-raised silently on this thread (for error reporters).
bool RaisingSilently();

}  // namespace vx
