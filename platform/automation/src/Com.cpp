// Result texts, the automation error class, the per-thread error record and the safe-call mapping.
#include "plat/automation/Com.h"

#include <cstdio>

#include "vx/Exceptions.h"

namespace plat {

VX_DEFINE_EXCEPTION(EOleError, vx::Exception)

void RegisterAutomationExceptions() { vx::RegisterExceptionClass(EOleError::StaticClass()); }

// Known codes get fixed text from a linear table search. Any other code is printed in hex: an
// unlisted 0x80001234 gives "Error 0x80001234".
std::string HResultMessage(HResult hr) {
  struct Row {
    HResult Code;
    const char* Text;
  };
  static constexpr Row kRows[] = {
      {S_OK, "The operation completed successfully"},
      {S_FALSE, "The operation completed"},
      {E_NOTIMPL, "Not implemented"},
      {E_NOINTERFACE, "No such interface supported"},
      {E_POINTER, "Invalid pointer"},
      {E_ABORT, "Operation aborted"},
      {E_FAIL, "Unspecified error"},
      {E_UNEXPECTED, "Catastrophic failure"},
      {E_ACCESSDENIED, "Access is denied"},
      {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation"},
      {E_INVALIDARG, "The parameter is incorrect"},
      {DISP_E_UNKNOWNINTERFACE, "Unknown interface"},
      {DISP_E_MEMBERNOTFOUND, "Member not found"},
      {DISP_E_PARAMNOTFOUND, "Parameter not found"},
      {DISP_E_TYPEMISMATCH, "Type mismatch"},
      {DISP_E_UNKNOWNNAME, "Unknown name"},
      {DISP_E_NONAMEDARGS, "No named arguments"},
      {DISP_E_BADVARTYPE, "Bad variable type"},
      {DISP_E_EXCEPTION, "Exception occurred"},
      {DISP_E_OVERFLOW, "Out of present range"},
      {DISP_E_BADINDEX, "Invalid index"},
      {DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
      {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional"},
      {TYPE_E_ELEMENTNOTFOUND, "Element not found"},
      {TYPE_E_LIBNOTREGISTERED, "Library not registered"},
      {TYPE_E_CANTLOADLIBRARY, "Error loading type library/DLL"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {CLASS_E_NOAGGREGATION, "Class does not support aggregation"},
      {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
      {CONNECT_E_NOCONNECTION, "No connection for this cookie"},
      {CONNECT_E_CANNOTCONNECT, "The sink does not support the event interface"},
      {CO_E_CLASSSTRING, "Invalid class string"},
      {RPC_E_DISCONNECTED, "The object invoked has disconnected from its clients"},
      {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
  };
  for (const Row& r : kRows)
    if (r.Code == hr) return r.Text;
  char buf[32];
  // The cast to unsigned prints a negative code as its 32-bit pattern.
  std::snprintf(buf, sizeof buf, "Error 0x%08X", static_cast<unsigned>(hr));
  return buf;
}

namespace {
// The record of the last failed call on this thread (automation objects are apartment-threaded, and
// each thread reports its own failures).
thread_local std::optional<ErrorRecord> tlsErrorRecord;
}  // namespace

// Replaces the thread's record; passing nullopt clears it.
void SetErrorInfo(std::optional<ErrorRecord> record) { tlsErrorRecord = std::move(record); }

// Taking the record clears it, so a second call returns nullopt until another record is set.
std::optional<ErrorRecord> GetErrorInfo() { return std::exchange(tlsErrorRecord, std::nullopt); }

// The message comes from the thread's record description when one is present and not empty, and
// from the table text otherwise. Taking the record clears it either way.
void OleCheck(HResult hr) {
  if (Succeeded(hr)) return;
  std::optional<ErrorRecord> rec = GetErrorInfo();
  std::string message = rec && !rec->Description.empty() ? vx::WideToUtf8(rec->Description) : HResultMessage(hr);
  throw EOleError(std::move(message), hr);
}

namespace detail {

// Must be called from inside a catch handler, because throw; rethrows the exception being handled.
// Exceptions other than EOleError give E_UNEXPECTED, using what() or the table text as the
// message. The stored record names iid and has no source.
HResult FailCurrentException(const vx::Guid& iid) noexcept {
  HResult hr = E_UNEXPECTED;
  std::string message;
  try {
    throw;
  } catch (const EOleError& e) {
    // A failure must stay one: an automation error made with a success code reports E_UNEXPECTED.
    hr = Failed(e.ErrorCode) ? e.ErrorCode : E_UNEXPECTED;
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = HResultMessage(E_UNEXPECTED);
  }
  try {
    // Building the wide text and the record may allocate, which is why it is guarded on its own.
    SetErrorInfo(ErrorRecord{iid, {}, vx::Utf8ToWide(message)});
  } catch (...) {
    // Out of memory while keeping the text: the code alone still reaches the caller.
  }
  return hr;
}

}  // namespace detail

}  // namespace plat
