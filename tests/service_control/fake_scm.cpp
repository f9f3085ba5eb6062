// Scripted service control manager and clock (see fake_scm.h).
#include "fake_scm.h"

#include <cstdio>

namespace kova_service_test {

// Formats the value as lowercase hex after "0x"; 16 bytes hold "0x", at most 8 digits for a 32-bit
// DWORD, and the NUL. For example, 0xF003F becomes "0xf003f".
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}

// Keeps the recorded calls in their original order. A call shorter than the prefix compares
// unequal and is left out.
std::vector<std::string> FakeScm::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& c : calls) {
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  }
  return out;
}

std::vector<DWORD> FakeScm::Sleeps() const {
  std::vector<DWORD> out;
  // Each match is a "Sleep <ms>" line written by Wait; substr(6) drops "Sleep ", so "Sleep 250"
  // gives 250.
  for (const std::string& c : CallsStartingWith("Sleep ")) {
    out.push_back(static_cast<DWORD>(std::stoul(c.substr(6))));
  }
  return out;
}

SC_HANDLE FakeScm::NewHandle(const std::string& what) {
  // Handles are made-up addresses starting at 0x1000 and stepping by 0x10, so no handle is given
  // out twice by one fake. A handle closed twice therefore never matches a newer one.
  SC_HANDLE h = reinterpret_cast<SC_HANDLE>(next_handle_);
  next_handle_ += 0x10;
  open_[h] = what;
  return h;
}

std::string FakeScm::NameOf(SC_HANDLE handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? "?" : it->second;
}

FakeService* FakeScm::ServiceOf(SC_HANDLE handle) {
  // Looks the service up by the handle's name. The manager handle ("manager") and a handle that is
  // not open ("?") give null unless a service was scripted under that name.
  auto it = services.find(NameOf(handle));
  return it == services.end() ? nullptr : &it->second;
}

DWORD FakeScm::OpenManager(DWORD access, kova_service::ScHandle& manager) {
  Record("OpenManager " + Hex(access));
  // Every attempt counts, failed ones too: attempt i returns manager_open_errors[i] unless that
  // entry is ERROR_SUCCESS or i is past the list. With {ERROR_ACCESS_DENIED}, the first open fails
  // and the second succeeds.
  const size_t attempt = manager_opens_++;
  if (attempt < manager_open_errors.size() && manager_open_errors[attempt] != ERROR_SUCCESS) {
    return manager_open_errors[attempt];
  }
  manager.reset(NewHandle("manager"));
  return ERROR_SUCCESS;
}

DWORD FakeScm::Open(SC_HANDLE manager, const char* name, DWORD access,
                    kova_service::ScHandle& service) {
  Record("Open " + std::string(name) + " " + Hex(access));
  // The manager argument must be an open handle that OpenManager gave out.
  if (NameOf(manager) != "manager") return ERROR_INVALID_HANDLE;
  auto it = services.find(name);
  if (it == services.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (it->second.open_error != ERROR_SUCCESS) return it->second.open_error;
  service.reset(NewHandle(name));
  return ERROR_SUCCESS;
}

void FakeScm::Close(SC_HANDLE handle) {
  auto it = open_.find(handle);
  // A handle that is not open is counted in bad_closes and not recorded. Erasing a known handle
  // makes a second close of it count as bad.
  if (it == open_.end()) {
    ++bad_closes;
    return;
  }
  Record("Close " + it->second);
  open_.erase(it);
}

DWORD FakeScm::Create(SC_HANDLE manager, const kova_service::ServiceRegistration& r,
                      kova_service::ScHandle& service) {
  Record("Create " + std::string(r.name ? r.name : "(null)"));
  // Runs before the manager check and before any scripted error, so the hook can register the
  // service first.
  if (before_create) before_create(*this);
  if (NameOf(manager) != "manager") return ERROR_INVALID_HANDLE;
  Registration reg;
  reg.name = r.name ? r.name : "";
  reg.display_name = r.display_name ? r.display_name : "";
  reg.image_path = r.image_path ? r.image_path : "";
  reg.access = r.access;
  reg.service_type = r.service_type;
  reg.start_type = r.start_type;
  reg.error_control = r.error_control;
  reg.no_group = r.load_order_group == nullptr;
  reg.no_tag = r.tag_id == nullptr;
  reg.no_account = r.account == nullptr;
  reg.no_password = r.password == nullptr;
  // Copies the double-NUL list through its empty last string, so "a\0b\0\0" is kept as the same
  // five bytes.
  if (r.dependencies) {
    const char* p = r.dependencies;
    while (*p) {
      const std::string one(p);
      reg.dependencies += one + '\0';
      p += one.size() + 1;
    }
    reg.dependencies += '\0';
  }
  // The registration is kept even when create_error then fails; only a success adds the service to
  // `services`.
  created.push_back(reg);
  if (create_error != ERROR_SUCCESS) return create_error;
  services[reg.name].image_path = reg.image_path;  // from now on it exists
  service.reset(NewHandle(reg.name));
  return ERROR_SUCCESS;
}

DWORD FakeScm::SetDescription(SC_HANDLE service, const char* description) {
  Record("SetDescription " + NameOf(service) + " " + description);
  // On success the description goes to the most recent registration, whichever handle was passed.
  if (description_error == ERROR_SUCCESS && !created.empty()) {
    created.back().description = description;
  }
  return description_error;
}

DWORD FakeScm::Delete(SC_HANDLE service) {
  Record("Delete " + NameOf(service));
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  // The service stays in `services` whatever Delete returns.
  return s->delete_error;
}

DWORD FakeScm::QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  Record("Query " + NameOf(service));
  // The clock advances before the handle check, so even a failing query costs time.
  now += query_cost_ms;
  status = SERVICE_STATUS_PROCESS{};
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  // Clamps to the last scripted answer, so `statuses` must hold at least one entry. With two
  // answers, the third query gets the second. `queries` also counts answers that are errors.
  const size_t i = s->queries < s->statuses.size() ? s->queries : s->statuses.size() - 1;
  ++s->queries;
  const ScriptedStatus& answer = s->statuses[i];
  if (answer.error != ERROR_SUCCESS) return answer.error;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = answer.state;
  status.dwCheckPoint = answer.check_point;
  status.dwWaitHint = answer.wait_hint;
  status.dwProcessId = s->process_id;
  return ERROR_SUCCESS;
}

DWORD FakeScm::Start(SC_HANDLE service) {
  Record("Start " + NameOf(service));
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  return s->start_error;
}

DWORD FakeScm::Control(SC_HANDLE service, DWORD control, SERVICE_STATUS& status) {
  Record("Control " + NameOf(service) + " " + std::to_string(control));
  // Zeroed first, so a failing call leaves an empty status.
  status = SERVICE_STATUS{};
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->control_error != ERROR_SUCCESS) return s->control_error;
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  // The same scripted answer is given whatever the control code is.
  status.dwCurrentState = s->control_status.state;
  status.dwCheckPoint = s->control_status.check_point;
  status.dwWaitHint = s->control_status.wait_hint;
  return ERROR_SUCCESS;
}

DWORD FakeScm::QueryStartType(SC_HANDLE service, DWORD& start_type) {
  Record("QueryStartType " + NameOf(service));
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->query_config_error != ERROR_SUCCESS) return s->query_config_error;
  start_type = s->start_type;
  return ERROR_SUCCESS;
}

DWORD FakeScm::QueryImagePath(SC_HANDLE service, std::string& image_path) {
  Record("QueryImagePath " + NameOf(service));
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->query_config_error != ERROR_SUCCESS) return s->query_config_error;
  image_path = s->image_path;
  return ERROR_SUCCESS;
}

DWORD FakeScm::QueryImagePath(SC_HANDLE service, std::wstring& image_path) {
  std::string narrow;
  const DWORD error = QueryImagePath(service, narrow);
  // The wide string is left untouched when the narrow query fails.
  if (error == ERROR_SUCCESS) image_path.assign(narrow.begin(), narrow.end());
  return error;
}

DWORD FakeScm::ChangeStartType(SC_HANDLE service, DWORD start_type) {
  Record("ChangeStartType " + NameOf(service) + " " + std::to_string(start_type));
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->change_config_error != ERROR_SUCCESS) return s->change_config_error;
  // The change is stored, so a later QueryStartType sees it.
  s->start_type = start_type;
  return ERROR_SUCCESS;
}

DWORD FakeScm::EnumActiveDependents(SC_HANDLE service, std::vector<std::string>& names) {
  Record("Enum " + NameOf(service));
  FakeService* s = ServiceOf(service);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->enum_error != ERROR_SUCCESS) return s->enum_error;
  names = s->dependents;
  return ERROR_SUCCESS;
}

// Manual-reset and initially unset, so a stop stays visible to every later wait until it is reset.
FakeScm::FakeScm() : own_stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

FakeScm::~FakeScm() {
  if (own_stop_) CloseHandle(own_stop_);
}

bool FakeScm::Wait(DWORD milliseconds) {
  Record("Sleep " + std::to_string(milliseconds));
  // The clock moves before on_sleep runs, so the hook sees the new time. A stop set inside the
  // hook already ends this wait.
  now += milliseconds;
  if (on_sleep) on_sleep(milliseconds);
  return !kova_service::IsSet(StopEvent());
}

}  // namespace kova_service_test
