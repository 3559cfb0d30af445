#include "platform/clock.hpp"

#include <windows.h>

#include <initializer_list>

#include <realtimeapiset.h>

namespace platform {
namespace {

using QueryPrecise = VOID(WINAPI*)(PULONGLONG);

// The precise form exists from Windows 10 on, in kernelbase; older systems and
// Wine without it fall back to the tick-granular one.
QueryPrecise find_precise() {
  for (const wchar_t* dll : {L"kernelbase.dll", L"kernel32.dll"}) {
    if (HMODULE module = GetModuleHandleW(dll)) {
      if (FARPROC f = GetProcAddress(module, "QueryUnbiasedInterruptTimePrecise")) {
        return reinterpret_cast<QueryPrecise>(reinterpret_cast<void*>(f));
      }
    }
  }
  return nullptr;
}

class UnbiasedInterruptClock final : public Clock {
 public:
  double now() const override {
    ULONGLONG t = 0;  // 100 ns units
    if (precise_ != nullptr) {
      precise_(&t);
    } else {
      QueryUnbiasedInterruptTime(&t);
    }
    return static_cast<double>(t) / 10'000'000.0;
  }

 private:
  QueryPrecise precise_ = find_precise();
};

}  // namespace

const Clock& system_clock() {
  static const UnbiasedInterruptClock clock;
  return clock;
}

}  // namespace platform
