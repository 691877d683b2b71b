// The library's exception classes.
//
// Every error is a vx::Exception (a std::exception) with a mutable message and a class descriptor:
// the class name, its parent's descriptor and a factory that rebuilds an exception of the class from
// a message. Errors can thus travel through streams and be raised again by class name on the other
// side. Declare a class with VX_DECLARE_EXCEPTION in a header and VX_DEFINE_EXCEPTION in one source.
#pragma once

#include <exception>
#include <string>

namespace vx {

class Exception;

struct ExceptionClass {
  const char* Name;
  const ExceptionClass* Parent;
  // Raises a new exception of this class with the message.
  void (*RaiseNew)(const std::string& message);
  bool InheritsFrom(const ExceptionClass& other) const;
};

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string m) { message_ = std::move(m); }

  static const ExceptionClass& StaticClass();
  virtual const ExceptionClass& Class() const { return StaticClass(); }
  const char* ClassName() const { return Class().Name; }
  template <class E>
  bool Is() const {
    return Class().InheritsFrom(E::StaticClass());
  }
  // Throws a copy of this object as its own class.
  [[noreturn]] virtual void Raise() const { throw *this; }

 private:
  std::string message_;
};

#define VX_DECLARE_EXCEPTION(Name, Parent)                                               \
  class Name : public Parent {                                                            \
    /* An alias, so a parent named with its namespace (vx::Exception) works too. */       \
    using ParentClass = Parent;                                                           \
                                                                                          \
   public:                                                                                \
    using ParentClass::ParentClass;                                                       \
    static const ::vx::ExceptionClass& StaticClass();                                     \
    const ::vx::ExceptionClass& Class() const override { return StaticClass(); }          \
    [[noreturn]] void Raise() const override { throw *this; }                             \
  }

#define VX_DEFINE_EXCEPTION(Name, Parent)                                                  \
  const ::vx::ExceptionClass& Name::StaticClass() {                                       \
    static const ::vx::ExceptionClass c{                                                  \
        #Name, &Parent::StaticClass(), [](const std::string& m) { throw Name(m); }};      \
    return c;                                                                             \
  }

// Argument and state checks of the library and the traffic model.
VX_DECLARE_EXCEPTION(EvxValidation, Exception);
// Typed streams and persistence.
VX_DECLARE_EXCEPTION(EvxTypedStream, EvxValidation);
// Chunked HTTP bodies.
VX_DECLARE_EXCEPTION(EvxReadChunkHeader, EvxValidation);
// An error passed on without being shown again.
VX_DECLARE_EXCEPTION(EvxSilentException, Exception);

// Classes named after the host run-time's errors that the library raises.
VX_DECLARE_EXCEPTION(EAbort, Exception);
VX_DECLARE_EXCEPTION(EConvertError, Exception);
VX_DECLARE_EXCEPTION(ERangeError, Exception);
VX_DECLARE_EXCEPTION(EIntOverflow, Exception);
VX_DECLARE_EXCEPTION(EOutOfMemory, Exception);
VX_DECLARE_EXCEPTION(EStreamError, Exception);
VX_DECLARE_EXCEPTION(EFilerError, EStreamError);
VX_DECLARE_EXCEPTION(EReadError, EFilerError);
VX_DECLARE_EXCEPTION(EWriteError, EFilerError);
VX_DECLARE_EXCEPTION(EFCreateError, EStreamError);
VX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
// Index, capacity and duplicate errors of the array lists.
VX_DECLARE_EXCEPTION(EListError, Exception);
VX_DECLARE_EXCEPTION(EStringListError, Exception);

// An operating-system error with its code (errno).
class EOSError : public Exception {
 public:
  EOSError(std::string message, int code = 0) : Exception(std::move(message)), ErrorCode(code) {}
  static const ExceptionClass& StaticClass();
  const ExceptionClass& Class() const override { return StaticClass(); }
  [[noreturn]] void Raise() const override { throw *this; }
  int ErrorCode;
};

// Registers the built-in classes above so they can be found by name (done by InitFoundation).
void RegisterExceptionClass(const ExceptionClass& c);
void UnregisterExceptionClass(const ExceptionClass& c);
// The registered class of that name (case-insensitive), or nullptr.
const ExceptionClass* FindExceptionClass(const std::string& name);

}  // namespace vx
