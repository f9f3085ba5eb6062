// The kinds of the export table, read from the rows as written: every parameter whose name or
// type says it is a PIN, authentication data, a key value or blob, a private key or plaintext
// is a Secret, and handle parameters are of their handle's family. A new row cannot slip past.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "skf_entries.h"

namespace {

struct Row {
  const char* name;
  const char* params;  // the row's parameter list as written
  const skf::kind::Kind* kinds;
  unsigned count;
};

namespace rows {
using namespace skf::kind;
const Row kRows[] = {
#define SKF_EXPORT(name, family, kinds, params, args)         \
  {#name, #params, KindList<SKF_KINDS_UNPAREN kinds>::values, \
   KindList<SKF_KINDS_UNPAREN kinds>::count},
#include "skf_export_table.h"
};
}  // namespace rows

struct Param {
  std::string type;
  std::string name;
};

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  const size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// "(LPSTR szName, DEVHANDLE* phDev)" as its parameters.
std::vector<Param> Parse(const std::string& list) {
  std::vector<Param> params;
  const std::string inner = list.substr(1, list.size() - 2);
  size_t start = 0;
  while (!Trim(inner).empty() && start <= inner.size()) {
    size_t end = inner.find(',', start);
    if (end == std::string::npos) end = inner.size();
    const std::string one = Trim(inner.substr(start, end - start));
    const size_t split = one.find_last_of(" *");
    params.push_back({Trim(one.substr(0, split + 1)), one.substr(split + 1)});
    start = end + 1;
  }
  return params;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Names and types that say a parameter holds a secret or its length.
bool SaysSecret(const Param& p) {
  std::string name = p.name;
  // Words the markers only qualify: the PIN's type, its retry count, whether it is the default.
  for (const char* qualified : {"PINType", "PinRetryCount", "DefaultPin"}) {
    for (size_t at; (at = name.find(qualified)) != std::string::npos;) {
      name.replace(at, std::string(qualified).size(), "_");
    }
  }
  for (const char* marker : {"PIN", "Pin", "AuthData", "KeyValue", "PriKey", "PlainText", "Wrap"}) {
    if (Contains(name, marker)) return true;
  }
  // Key blobs by type, and raw key bytes ("pbKey", "pbWrappedKey").
  for (const char* type : {"RSAPRIVATEKEYBLOB*", "ECCPRIVATEKEYBLOB*", "PENVELOPEDKEYBLOB"}) {
    if (p.type == type) return true;
  }
  return p.type == "BYTE*" && name.size() >= 3 && name.compare(name.size() - 3, 3, "Key") == 0;
}

TEST(ShimTraceKinds, EveryParameterHasAKindAndEverySecretIsASecret) {
  using namespace skf::kind;
  ASSERT_EQ(83u, std::size(rows::kRows));
  int secrets = 0;
  for (const Row& row : rows::kRows) {
    const std::vector<Param> params = Parse(row.params);
    ASSERT_EQ(params.size(), row.count) << row.name << " " << row.params;
    for (unsigned i = 0; i < row.count; ++i) {
      const Param& p = params[i];
      if (SaysSecret(p)) {
        ++secrets;
        EXPECT_EQ(Secret, row.kinds[i]) << row.name << ": " << p.type << " " << p.name;
      }
    }
  }
  // PINs of ChangePIN, VerifyPIN, UnblockPIN, CreateApplication; authentication data and key
  // values; private key blobs; wrapped keys; plaintext and their lengths.
  EXPECT_GE(secrets, 23);
}

TEST(ShimTraceKinds, HandleParametersNameTheirFamily) {
  using namespace skf::kind;
  struct Family {
    const char* type;
    Kind kind;
  };
  const Family families[] = {{"DEVHANDLE", Dev},        {"HAPPLICATION", App},
                             {"HCONTAINER", Con},       {"DEVHANDLE*", OutDev},
                             {"HAPPLICATION*", OutApp}, {"HCONTAINER*", OutCon},
                             {"HANDLE*", OutKey}};
  int checked = 0;
  for (const Row& row : rows::kRows) {
    const std::vector<Param> params = Parse(row.params);
    for (unsigned i = 0; i < params.size() && i < row.count; ++i) {
      for (const Family& f : families) {
        if (params[i].type != f.type) continue;
        ++checked;
        EXPECT_EQ(f.kind, row.kinds[i]) << row.name << ": " << params[i].name;
      }
    }
  }
  EXPECT_GE(checked, 60);
}

}  // namespace
