/*
 * Lists the monitors with their areas, work areas and DPI, taken afresh from the system on each
 * call.
 */
#include "windows/monitors.hpp"

#include <windows.h>

#include <shellscalingapi.h>

#include "windows/text.hpp"

namespace win {

namespace {

shell::Rect rect_of(const RECT& r) {
  return {r.left, r.top, r.right, r.bottom};
}

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC /*dc*/, LPRECT /*clip*/, LPARAM data) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the list given to EnumDisplayMonitors below
  auto& monitors = *reinterpret_cast<std::vector<shell::Monitor>*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  // TRUE continues the enumeration, so a monitor that cannot be queried is left out and the others
  // are still listed.
  if (GetMonitorInfoW(monitor, &info) == 0) return TRUE;
  shell::Monitor record;
  // The length is bounded by the array, so a name without a terminator is not overrun.
  const std::wstring_view device(info.szDevice, wcsnlen(info.szDevice, CCHDEVICENAME));
  record.device = to_utf8(device);
  record.area = rect_of(info.rcMonitor);
  record.work = rect_of(info.rcWork);
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // 96 is the DPI of 100 % scaling.
  record.dpi = SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) ? dpi_x : 96;
  record.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  monitors.push_back(std::move(record));
  return TRUE;
}

}  // namespace

std::vector<shell::Monitor> collect_monitors() {
  std::vector<shell::Monitor> monitors;
  // The callback runs before this call returns, so passing the local list's address is sound.
  EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

}  // namespace win
