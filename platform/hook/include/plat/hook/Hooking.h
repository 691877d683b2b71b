// Run-time hooking of functions of named modules in the running process, by GOT/PLT patching.
//
// HookAPI (module, function, callback, &next) makes every loaded object's calls of the function go to
// the callback and sets next to the real function, through which the callback calls it. The objects
// patched are every loaded object but the loader, the vDSO, the C library (its internal calls do not
// go through the names) and the object that holds this hooking layer (its own calls, including the
// callbacks' calls through next, are never diverted). Only slots bound to the module's function are
// taken: a slot bound to another object's function of the same name stays as it is. A C library
// function that another object interposes (a sanitizer's run-time, a preloaded library) is hooked in
// front of that object's definition, which then is the next function.
//
// Module names: the platform's module names the callers were written against map to our layers —
// "wininet.dll" to the WinINet-shaped layer (libombrix_wininet.so), "secur32.dll" to the TLS layer
// (libombrix_sspi.so), "wsock32.dll" and "ws2_32.dll" to the C library, where "closesocket" is
// "close". Any other module name is taken as a file name of a loaded object ("libfoo.so.1").
//
// Objects loaded after a hook was installed are patched before the load returns: while any hook is
// installed, the objects' dlopen and dlmopen slots are patched too, with a watch that makes the real
// call (from the caller's loader namespace; its result, errno and dlerror state stay the caller's)
// and then patches what it loaded; removing the last hook puts those slots back. Objects with a run
// path keep their own dlopen (a load relative to its caller would search the wrong paths), and calls
// through pointers from dlsym are not seen: for those, RenewHook (the callbacks call it after each
// real call, so such an object is patched at the next hooked call) or RenewHooks.
//
// Threads: every operation is thread-safe. A patch is one aligned 8-byte store per slot, so a thread
// calling through a slot meanwhile reaches either the real function or the callback, never anything
// else; a callback may still be running after UnhookAPI returned, so callbacks and their next cells
// live as long as the process. errno is kept by every operation.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat::hook {

// The file name of the loaded object that stands for a platform module name (see above); the name
// itself for a name that is not a platform module's.
const char* ModuleFileName(std::string_view module) noexcept;
// The function's name in that object ("closesocket" of the socket modules is "close").
const char* FunctionName(std::string_view module, const char* function) noexcept;

// Installs the hook. module and function must stay valid (literals). False, and nothing installed,
// when the module is not loaded, has no such function, the function is hooked already, or the
// callback or next cell is missing; *next is then left alone. Between CollectHooks and FlushHooks
// the patching waits for FlushHooks.
bool HookAPI(const char* module, const char* function, void* callback, void** next, uint32_t flags = 0) noexcept;
// Removes the hook whose next cell is next: its slots get the real function again. *next keeps the
// real function (a callback still running uses it). False when no hook has that cell.
bool UnhookAPI(void** next) noexcept;
// Patches the objects loaded since the last patching (nothing when none was loaded). False when no
// hook has that cell and an object was loaded since (without a load the cell is not looked up: the
// call costs no lock).
bool RenewHook(void** next) noexcept;
void RenewHooks() noexcept;

// Gathers the hooks installed until FlushHooks, which patches for all of them in one walk. Nested
// pairs flush at the outermost FlushHooks.
void CollectHooks() noexcept;
void FlushHooks() noexcept;

// How many hooks are installed.
int InstalledHookCount() noexcept;

}  // namespace plat::hook
