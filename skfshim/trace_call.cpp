// Formatting of one traced call from its row's kinds. Secrets are never read: their kind alone
// makes them "<hidden>". Every other pointer is read only as far as the memory behind it can be
// read, and out-values only after the call returned.
#include "trace_call.h"

#include <cstring>

#include "handle_manager.h"
#include "trace_handles.h"

namespace skf {
namespace trace {

namespace {

using namespace ::skf::kind;

void AppendHandleName(TraceLine& line, const HandleName& name, const void* value) {
  line.Text(name.prefix);
  if (name.number != 0) line.Decimal(name.number);
  if (name.first) {
    line.Char('(');
    line.Hex(reinterpret_cast<ULONG_PTR>(value), 16);
    line.Char(')');
  }
}

void AppendHandle(TraceLine& line, Kind k, const void* value) {
  if (value == nullptr) {
    line.Text("null");
    return;
  }
  switch (k) {
    case Dev:
    case OutDev:
      AppendHandleName(line, NameHandle(FAMILY_DEV, value), value);
      break;
    case Con:
    case OutCon:
      AppendHandleName(line, NameHandle(FAMILY_CON, value), value);
      break;
    case Key:
    case OutKey:
      AppendHandleName(line, NameHandle(FAMILY_KEY, value), value);
      break;
    case App:
    case OutApp: {
      // The caller's handle, and the driver's behind it when it is a shim handle.
      AppendHandleName(line, NameHandle(FAMILY_APP, value), value);
      CHandleManager* manager = g_handleManager;
      if (manager == nullptr || !manager->IsShimHandleValue(value)) break;
      HAPPLICATION driverApp = nullptr;
      if (!manager->ResolveAppHandle(const_cast<void*>(value), &driverApp)) {
        line.Text("/stale");
      } else if (driverApp == nullptr) {
        line.Text("/null");
      } else {
        line.Char('/');
        AppendHandleName(line, NameHandle(FAMILY_DRIVER_APP, driverApp), driverApp);
      }
      break;
    }
    default:
      AppendHandleName(line, NameAnyHandle(value), value);
      break;
  }
}

bool ReadPointer(ULONG_PTR at, const void** value) {
  const void* p = reinterpret_cast<const void*>(at);
  if (ReadableBytes(p, sizeof(void*)) != sizeof(void*)) return false;
  std::memcpy(value, p, sizeof(void*));
  return true;
}

}  // namespace

void CallTrace::AppendParameterName(unsigned i) noexcept {
  const char* p = m_row.names + 1;  // after "("
  for (unsigned n = 0; n < i; ++n) {
    while (*p != ',' && *p != ')' && *p != '\0') ++p;
    if (*p == ',') ++p;
  }
  while (*p == ' ') ++p;
  const char* end = p;
  while (*end != ',' && *end != ')' && *end != ' ' && *end != '\0') ++end;
  m_line.Text(p, end - p);
  m_line.Char('=');
}

bool CallTrace::LengthAfter(unsigned i, ULONG* length) noexcept {
  if (i + 1 >= m_row.count) return false;
  if (m_row.kinds[i + 1] == Len) {
    *length = static_cast<ULONG>(m_words[i + 1]);
    return true;
  }
  return ReadULong(reinterpret_cast<const void*>(m_words[i + 1]), length);
}

void CallTrace::AppendArgument(unsigned i) noexcept {
  const Kind k = m_row.kinds[i];
  const ULONG_PTR word = m_words[i];
  const void* pointer = reinterpret_cast<const void*>(word);
  switch (k) {
    case Dev:
    case App:
    case Con:
    case Key:
    case Hnd:
      AppendHandle(m_line, k, pointer);
      return;
    case Int:
    case Len:
      m_line.Decimal(static_cast<ULONG>(word));
      return;
    case Flags:
    case Alg:
      m_line.Hex(static_cast<ULONG>(word), 8);
      return;
    case Name:
      AppendName(m_line, static_cast<const char*>(pointer));
      return;
    case Secret:
      m_line.Text("<hidden>");
      return;
    case Param: {
      BLOCKCIPHERPARAM param;
      std::memcpy(&param, pointer, sizeof param);  // the export's own copy
      m_line.Text("{IVLen=");
      m_line.Decimal(param.IVLen);
      m_line.Text(", PaddingType=");
      m_line.Decimal(param.PaddingType);
      m_line.Text(", FeedBitLen=");
      m_line.Decimal(param.FeedBitLen);
      m_line.Char('}');
      return;
    }
    default:
      break;
  }
  if (pointer == nullptr) {
    m_line.Text("null");
    return;
  }
  switch (k) {
    case Bytes: {
      AppendLengthOf(i);
      return;
    }
    case Struct:
      m_line.Char('{');
      m_line.Decimal(m_sizes[i]);
      m_line.Text(" bytes}");
      return;
    case InOutLen: {
      AppendULongAt(pointer);
      return;
    }
    default:  // Opaque
      m_line.Text("<ptr>");
      return;
  }
}

void CallTrace::AppendLengthOf(unsigned i) noexcept {
  ULONG length = 0;
  m_line.Char('[');
  if (LengthAfter(i, &length)) {
    m_line.Decimal(length);
  } else {
    m_line.Char('?');
  }
  m_line.Text(" bytes]");
}

void CallTrace::AppendULongAt(const void* pointer) noexcept {
  ULONG value = 0;
  if (ReadULong(pointer, &value)) {
    m_line.Decimal(value);
  } else {
    m_line.Text("<unreadable>");
  }
}

void CallTrace::AppendOutBuffer(unsigned i) noexcept {
  ULONG written = 0;
  if (!m_inKnown[i] || !LengthAfter(i, &written)) {
    m_line.Text(m_row.kinds[i] == OutNames ? "<unreadable>" : "[? bytes]");
    return;
  }
  // A driver may report more than the buffer it was given: the trace then shows the buffer
  // only, and never reads the caller's memory beyond it.
  const ULONG held = m_inLength[i];
  const ULONG shown = written < held ? written : held;
  if (m_row.kinds[i] == OutNames) {
    AppendNameList(m_line, static_cast<const char*>(reinterpret_cast<const void*>(m_words[i])),
                   shown);
  } else {
    m_line.Char('[');
    m_line.Decimal(shown);
    m_line.Text(" bytes]");
  }
  if (written > held) {
    m_line.Text("<driver reported ");
    m_line.Decimal(written);
    m_line.Text(" bytes for a buffer of ");
    m_line.Decimal(held);
    m_line.Char('>');
  }
}

void CallTrace::AppendOut(unsigned i, ULONG result) noexcept {
  const Kind k = m_row.kinds[i];
  const void* pointer = reinterpret_cast<const void*>(m_words[i]);
  switch (k) {
    case OutDev:
    case OutApp:
    case OutCon:
    case OutKey: {
      const void* handle = nullptr;
      if (ReadPointer(m_words[i], &handle)) {
        AppendHandle(m_line, k, handle);
      } else {
        m_line.Text("<unreadable>");
      }
      return;
    }
    case OutInt:
    case InOutLen: {
      AppendULongAt(pointer);
      return;
    }
    case OutBytes:
    case OutNames:
      AppendOutBuffer(i);
      return;
    default:  // OutStruct
      m_line.Char('{');
      m_line.Decimal(m_sizes[i]);
      m_line.Text(" bytes}");
      (void)result;
      return;
  }
}

void CallTrace::RetireClosedHandle() noexcept {
  const void* handle = reinterpret_cast<const void*>(m_words[0]);
  switch (m_entry) {
    case ENTRY_SKF_DisConnectDev:
      RetireHandleName(FAMILY_DEV, handle);
      break;
    case ENTRY_SKF_CloseContainer:
      RetireHandleName(FAMILY_CON, handle);
      break;
    case ENTRY_SKF_CloseHandle:
      // Keys, hashes, MACs and agreements; or a value first met where its family was unknown.
      RetireHandleName(FAMILY_KEY, handle);
      RetireHandleName(FAMILY_OTHER, handle);
      break;
    case ENTRY_SKF_CloseApplication: {
      RetireHandleName(FAMILY_APP, handle);
      // The driver's handle is closed only when no other shim handle still shares it.
      CHandleManager* manager = g_handleManager;
      if (m_driverApp == nullptr || manager == nullptr) break;
      bool shared = false;
      {
        CNSAutoLock hold(&manager->Mutex());
        const auto& apps = manager->Apps();
        for (std::size_t i = 0; i < apps.Size() && !shared; ++i) {
          shared = apps[i]->hDriverApp == m_driverApp;
        }
      }
      if (!shared) RetireHandleName(FAMILY_DRIVER_APP, m_driverApp);
      break;
    }
    default:
      break;
  }
}

void CallTrace::Begin() noexcept {
  m_error = GetLastError();
  if (m_entry == ENTRY_SKF_CloseApplication) {
    // Read before the close unlists the handle: the driver's handle behind a shim handle, or
    // the value itself when the caller holds the driver's handle.
    HAPPLICATION app = reinterpret_cast<HAPPLICATION>(m_words[0]);
    CHandleManager* manager = g_handleManager;
    if (manager != nullptr && manager->IsShimHandleValue(app)) {
      HAPPLICATION driverApp = nullptr;
      if (manager->ResolveAppHandle(app, &driverApp)) m_driverApp = driverApp;
    } else {
      m_driverApp = app;
    }
  }
  m_line.Milliseconds(Now());
  m_line.Char(' ');
  m_line.Decimal(GetCurrentThreadId());
  m_line.Char(' ');
  m_line.Text(kEntryNames[m_entry]);
  m_line.Char('(');
  for (unsigned i = 0; i < m_row.count && i < kMaxArguments; ++i) {
    if (IsOut(m_row.kinds[i]) && TakesNextLength(m_row.kinds[i])) {
      m_inKnown[i] = LengthAfter(i, &m_inLength[i]);
    }
  }
  bool first = true;
  for (unsigned i = 0; i < m_row.count; ++i) {
    // A pure out-value shows after the call; here only when it is missing.
    if (IsOut(m_row.kinds[i]) && m_row.kinds[i] != InOutLen && m_words[i] != 0) continue;
    if (!first) m_line.Text(", ");
    first = false;
    AppendParameterName(i);
    AppendArgument(i);
  }
  m_line.Char(')');
  SetLastError(m_error);
  m_start = Now();
}

void CallTrace::End(ULONG result) noexcept {
  const ULONG64 microseconds = Now() - m_start;
  m_error = GetLastError();
  m_line.Text(" = ");
  m_line.Hex(result, 8);
  m_line.Char(' ');
  m_line.Text(ResultName(result));
  m_line.Char(' ');
  m_line.Decimal(microseconds);
  m_line.Text("us");
  bool first = true;
  for (unsigned i = 0; i < m_row.count; ++i) {
    const Kind k = m_row.kinds[i];
    if (!IsOut(k) || m_words[i] == 0) continue;
    // Counts and lengths are shown whatever the result (a retry count after a wrong PIN, the
    // size needed after a short buffer); what a call hands back only when it succeeded.
    if (result != 0 && k != OutInt && k != InOutLen) continue;
    m_line.Text(first ? " -> " : ", ");
    first = false;
    AppendParameterName(i);
    AppendOut(i, result);
  }
  m_line.End();
  WriteLine(m_line.data(), static_cast<DWORD>(m_line.size()));
  CountCall(m_entry, result, microseconds);
  // A close that failed leaves the handle open, and its name with it.
  if (result == 0) RetireClosedHandle();
  SetLastError(m_error);
}

}  // namespace trace
}  // namespace skf
