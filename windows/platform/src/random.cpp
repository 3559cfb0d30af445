/*
 * Fills the caller's span with system random bytes, asking BCryptGenRandom first and advapi32's
 * generator only if that fails; on false the contents are not to be used.
 */
#include "platform/random.hpp"

#include <windows.h>

#include <bcrypt.h>

namespace platform {
namespace {

// RtlGenRandom, exported by advapi32 under this name.
using RtlGenRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);

bool fallback_random(std::span<std::byte> out) {
  HMODULE advapi = LoadLibraryW(L"advapi32.dll");
  if (advapi == nullptr) return false;
  const auto gen = reinterpret_cast<RtlGenRandom>(
      reinterpret_cast<void*>(GetProcAddress(advapi, "SystemFunction036")));
  const bool ok = gen != nullptr && gen(out.data(), static_cast<ULONG>(out.size())) != FALSE;
  FreeLibrary(advapi);
  return ok;
}

}  // namespace

bool system_random_bytes(std::span<std::byte> out) {
  // Both generators take a 32-bit length, so a larger span is refused before the casts here and in
  // the fallback could cut it short.
  if (out.size() > 0xFFFFFFFFu) return false;
  auto* data = reinterpret_cast<PUCHAR>(out.data());
  if (BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, static_cast<ULONG>(out.size()),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return true;
  }
  return fallback_random(out);
}

}  // namespace platform
