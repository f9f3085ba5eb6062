// A stand-in for the Event Log: keeps every record a reporter writes (type, ID, inserts), and
// can be told to refuse them as a failing ReportEventW would.
#pragma once

#include <string>
#include <vector>

#include "event_report.h"

namespace kova_test {

struct EventRecord {
  WORD type;
  DWORD id;
  std::vector<std::wstring> inserts;
};

class RecordingSink final : public kova_events::EventSink {
 public:
  bool Write(WORD type, DWORD id, const wchar_t* const* inserts, WORD count) override {
    ++attempts;
    if (refuse) return false;
    EventRecord record{type, id, {}};
    for (WORD i = 0; i < count; ++i) record.inserts.emplace_back(inserts[i]);
    records.push_back(record);
    return true;
  }
  // The records of one ID.
  std::vector<EventRecord> Of(DWORD id) const {
    std::vector<EventRecord> out;
    for (const EventRecord& r : records) {
      if (r.id == id) out.push_back(r);
    }
    return out;
  }

  bool refuse = false;
  int attempts = 0;
  std::vector<EventRecord> records;
};

}  // namespace kova_test
