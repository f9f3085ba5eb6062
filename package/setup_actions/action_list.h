// The package's custom actions, one row each: KOVA_SETUP_ACTION(name, call).
//   name    the DLL's export, which the package names as the action's DllEntry;
//   call    what the export runs (under kova_setup::Guarded): an expression of kova_setup over
//           the installer's handle `install`.
// setup_actions.cpp expands the rows into the exports; the build runs the C preprocessor over
// kova_setup_actions.def.in, which expands them into the .def. So this file holds rows only:
// no include guard, nothing but what both expansions can read.
KOVA_SETUP_ACTION(KovaFindFolders, FindFolders(install))
KOVA_SETUP_ACTION(KovaCheckHostDir, CheckHostDir(install))
KOVA_SETUP_ACTION(KovaCheckSkfDir, CheckSkfDir(install))
KOVA_SETUP_ACTION(KovaCheckMonitor, CheckMonitor(install))
KOVA_SETUP_ACTION(KovaRefuseDowngrade, RefuseDowngrade(install))
KOVA_SETUP_ACTION(KovaStopHost, StopOne(install, kova_service::kWatchedServiceName))
KOVA_SETUP_ACTION(KovaStartHost, StartOne(install, kova_service::kWatchedServiceName))
KOVA_SETUP_ACTION(KovaStopMonitor, StopOne(install, kova_service::kMonitorServiceName))
KOVA_SETUP_ACTION(KovaStartMonitor, StartOne(install, kova_service::kMonitorServiceName))
KOVA_SETUP_ACTION(KovaRemoveMonitor, RemoveMonitorService(install))
KOVA_SETUP_ACTION(KovaJudgeFolder, JudgeFolder(install))
