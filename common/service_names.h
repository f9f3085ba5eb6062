// The services the components act on, by name: the monitor's own service and the host service
// it watches. Each name exists once, as a narrow and a wide text for the ANSI and wide calls.
#pragma once

#define KOVA_MONITOR_SERVICE_NAME "KOVAWsSvrMonitor"
#define KOVA_WATCHED_SERVICE_NAME "KOVAWsCoreSvr"

namespace kova_service {

constexpr char kMonitorServiceName[] = KOVA_MONITOR_SERVICE_NAME;
constexpr char kWatchedServiceName[] = KOVA_WATCHED_SERVICE_NAME;
constexpr wchar_t kMonitorServiceNameW[] = L"" KOVA_MONITOR_SERVICE_NAME;
constexpr wchar_t kWatchedServiceNameW[] = L"" KOVA_WATCHED_SERVICE_NAME;

}  // namespace kova_service
