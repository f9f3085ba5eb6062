// The Group Policy templates against the table of machine switches: the shipped files agree with
// it and with each other, and each check finds the one fault that a copy with a mutation carries.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "template_checks.h"
#include "test_util.h"

namespace {

using kova::switches::MachineSwitch;
using kova_test::CheckTemplates;
using kova_test::TemplateFiles;

// The templates beside the test program, where the build copies policy\PolicyDefinitions.
std::string TemplateFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  folder.resize(folder.find_last_of('\\') + 1);
  return folder + "PolicyDefinitions\\";
}

std::string Joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& p : problems) text += "  " + p + "\n";
  return text;
}

TEST(PolicyTemplates, TheShippedFilesAgreeWithTheTableAndEachOther) {
  const TemplateFiles files = kova_test::ReadTemplateFiles(TemplateFolder());
  ASSERT_FALSE(files.admx.empty()) << TemplateFolder();
  ASSERT_FALSE(files.enUS.empty());
  ASSERT_FALSE(files.zhCN.empty());
  const auto problems = CheckTemplates(files, kova_test::ComponentTable());
  EXPECT_TRUE(problems.empty()) << Joined(problems);
}

TEST(PolicyTemplates, TheTableNamesEverySwitchOnce) {
  const auto table = kova_test::ComponentTable();
  ASSERT_EQ(8u, table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    for (std::size_t k = i + 1; k < table.size(); ++k) {
      EXPECT_STRNE(table[i].policy, table[k].policy);
      EXPECT_FALSE(std::string(table[i].key) == table[k].key &&
                   std::string(table[i].value) == table[k].value)
          << table[i].value;
    }
  }
}

// One fault in one file, and a piece of the problem it must give.
struct Mutation {
  const char* name;
  std::string TemplateFiles::*file;
  const char* from;  // replaced at its first occurrence
  const char* to;
  const char* problem;
};

const Mutation kMutations[] = {
    // Well-formedness.
    {"a mismatched end tag", &TemplateFiles::admx, "</policies>", "</policy>", "kova.admx: "},
    // Wine's reader either closes the element itself or never ends: both are refused.
    {"the last end tag dropped", &TemplateFiles::enUS, "</policyDefinitionResources>", "",
     "en-US\\kova.adml: the "},
    {"a bare ampersand", &TemplateFiles::enUS, "connection, handshake", "connection & handshake",
     "en-US\\kova.adml: an ampersand that begins no reference"},
    {"an entity that is not defined", &TemplateFiles::zhCN, "SKF 中间件</string>",
     "SKF &shim;</string>", "zh-CN\\kova.adml: an ampersand that begins no reference"},
    {"an attribute twice", &TemplateFiles::admx, "class=\"Machine\"",
     "class=\"Machine\" class=\"Machine\"", "given twice"},
    {"a byte that is not UTF-8", &TemplateFiles::zhCN, "KOVA 客户端组件</displayName>",
     "KOVA \xFF</displayName>", "zh-CN\\kova.adml: not UTF-8"},
    {"a second document element", &TemplateFiles::zhCN, "</policyDefinitionResources>",
     "</policyDefinitionResources><x/>", "zh-CN\\kova.adml"},
    {"an unquoted attribute", &TemplateFiles::admx, "maxValue=\"4\"", "maxValue=4",
     "kova.admx: not well-formed"},
    // Against the table.
    {"another maximum", &TemplateFiles::admx, "maxValue=\"3600\"", "maxValue=\"360\"",
     "MonitorProbePeriod: maxValue 360, the table says 3600"},
    {"another minimum", &TemplateFiles::admx,
     "valueName=\"ProbeTimeoutSeconds\" minValue=\"1\"",
     "valueName=\"ProbeTimeoutSeconds\" minValue=\"0\"",
     "MonitorProbeTimeout: minValue 0, the table says 1"},
    {"ProbePort without its 0", &TemplateFiles::admx, "minValue=\"0\" maxValue=\"65535\"",
     "minValue=\"1\" maxValue=\"65535\"", "MonitorProbePort: minValue 1, the table says 0"},
    {"another value name", &TemplateFiles::admx, "valueName=\"ProbePort\"",
     "valueName=\"ProbePorts\"", "MonitorProbePort: writes no value ProbePort"},
    {"another key", &TemplateFiles::admx, "key=\"SOFTWARE\\Policies\\KOVA\\Monitor\"",
     "key=\"SOFTWARE\\Policies\\KOVA\\Monitors\"", "key SOFTWARE\\Policies\\KOVA\\Monitors, the table"},
    {"a key outside the policy root", &TemplateFiles::admx,
     "key=\"SOFTWARE\\Policies\\KOVA\\SkfShim\"", "key=\"SOFTWARE\\KOVA\\SkfShim\"",
     "is not under SOFTWARE\\Policies\\KOVA\\"},
    {"a user policy", &TemplateFiles::admx, "class=\"Machine\"", "class=\"User\"",
     "ShimTraceFile: class is \"User\""},
    {"an expandable trace file", &TemplateFiles::admx, "maxLength=\"1023\"",
     "maxLength=\"1023\" expandable=\"true\"", "text is expandable"},
    {"another text length", &TemplateFiles::admx, "maxLength=\"1023\"", "maxLength=\"255\"",
     "maxLength 255"},
    {"a number for the text", &TemplateFiles::admx, "<text id=\"TraceFile\"",
     "<decimal id=\"TraceFile\"", "TraceFile is no text element"},
    {"enabled writes 2", &TemplateFiles::admx, "<enabledValue>\n        <decimal value=\"1\" />",
     "<enabledValue>\n        <decimal value=\"2\" />", "enabledValue 2, the table says 1"},
    {"disabled writes nothing", &TemplateFiles::admx,
     "<disabledValue>\n        <decimal value=\"0\" />\n      </disabledValue>", "",
     "disabledValue (none)"},
    {"checked writes 0", &TemplateFiles::admx, "<trueValue>\n            <decimal value=\"1\" />",
     "<trueValue>\n            <decimal value=\"0\" />", "trueValue 0, the table says 1"},
    {"a policy the table lacks", &TemplateFiles::admx, "name=\"MonitorProbePort\"",
     "name=\"MonitorProbePorts\"", "policy MonitorProbePorts is in no row of the table"},
    {"an element the table lacks", &TemplateFiles::admx,
     "<decimal id=\"ProbePort\" valueName=\"ProbePort\"",
     "<decimal id=\"Extra\" valueName=\"Extra\" />\n        <decimal id=\"ProbePort\" "
     "valueName=\"ProbePort\"",
     "MonitorProbePort: element Extra writes Extra, which is in no row"},
    {"a policy in another component's category", &TemplateFiles::admx,
     "<parentCategory ref=\"ServiceMonitor\" />", "<parentCategory ref=\"SkfShim\" />",
     "category SkfShim, not ServiceMonitor"},
    {"no supportedOn definition", &TemplateFiles::admx, "name=\"SUPPORTED_KovaClient1\"",
     "name=\"SUPPORTED_Other\"", "supportedOn does not resolve"},
    {"a second top category", &TemplateFiles::admx,
     "<category name=\"SkfShim\" displayName=\"$(string.SkfShim)\">\n      <parentCategory "
     "ref=\"KovaClientComponents\" />",
     "<category name=\"SkfShim\" displayName=\"$(string.SkfShim)\">", "2 top categories"},
    // Defaults in the presentations.
    {"another default number", &TemplateFiles::enUS, "defaultValue=\"30\"", "defaultValue=\"31\"",
     "en-US\\kova.adml: MonitorHangStopWait: defaultValue 31, the table says 30"},
    {"a default left out", &TemplateFiles::zhCN, " defaultValue=\"10\"", "",
     "zh-CN\\kova.adml: MonitorProbePeriod: defaultValue 1, the table says 10"},
    {"the check box cleared", &TemplateFiles::zhCN, "defaultChecked=\"true\"",
     "defaultChecked=\"false\"", "zh-CN\\kova.adml: MonitorRestartBackoff: defaultChecked false"},
    // References, controls, ids.
    {"a string that does not resolve", &TemplateFiles::admx, "$(string.MonitorProbeTimeout_Help)",
     "$(string.MonitorProbeTimeout_Hlp)", "$(string.MonitorProbeTimeout_Hlp)"},
    {"a presentation that does not resolve", &TemplateFiles::admx,
     "$(presentation.MonitorProbePort)", "$(presentation.MonitorPort)",
     "$(presentation.MonitorPort) (<policy> presentation) does not resolve"},
    {"a control with another refId", &TemplateFiles::enUS, "<checkBox refId=\"RestartBackoff\"",
     "<checkBox refId=\"RestartBackof\"", "element RestartBackoff has no checkBox control"},
    {"a number box with another refId", &TemplateFiles::enUS,
     "<decimalTextBox refId=\"ProbeFailureThreshold\"",
     "<decimalTextBox refId=\"ProbeFailureThreshol\"",
     "element ProbeFailureThreshold has no decimalTextBox control"},
    {"the wrong control", &TemplateFiles::zhCN,
     "<decimalTextBox refId=\"ProbePort\" defaultValue=\"0\" spin=\"false\">",
     "<textBox refId=\"ProbePort\"><label>x</label></textBox><decimalTextBox refId=\"Other\">",
     "zh-CN\\kova.adml: MonitorProbePort: element ProbePort has no decimalTextBox control"},
    {"a control for no element", &TemplateFiles::enUS,
     "<decimalTextBox refId=\"ProbeTimeoutSeconds\" defaultValue=\"3\">",
     "<checkBox refId=\"Stray\">x</checkBox><decimalTextBox refId=\"ProbeTimeoutSeconds\" "
     "defaultValue=\"3\">",
     "MonitorProbeTimeout: control refId Stray names no element"},
    {"a string id only in one language", &TemplateFiles::zhCN, "id=\"ServiceMonitor\"",
     "id=\"ServiceMonitr\"", "the ADMLs' ids differ: ServiceMonitor only in en-US"},
    {"a presentation id only in one language", &TemplateFiles::enUS,
     "<presentation id=\"MonitorProbePort\">", "<presentation id=\"MonitorProbePortX\">",
     "the ADMLs' ids differ: MonitorProbePort only in zh-CN"},
    {"an empty string", &TemplateFiles::zhCN, "<string id=\"SkfShim\">SKF 中间件</string>",
     "<string id=\"SkfShim\"></string>", "string SkfShim is empty"},
    {"the top category renamed", &TemplateFiles::enUS,
     "<string id=\"KovaClientComponents\">KOVA client components</string>",
     "<string id=\"KovaClientComponents\">KOVA components</string>",
     "the top category reads \"KOVA components\""},
    {"help without its value", &TemplateFiles::enUS,
     "HangStopWaitSeconds (REG_DWORD) under HKLM\\SOFTWARE\\Policies\\KOVA\\Monitor",
     "HangStopWaitSeconds (REG_DWORD)",
     "the help of MonitorHangStopWait does not name"},
};

TEST(PolicyTemplates, EachMutationGivesItsProblem) {
  const TemplateFiles shipped = kova_test::ReadTemplateFiles(TemplateFolder());
  ASSERT_FALSE(shipped.admx.empty());
  for (const Mutation& m : kMutations) {
    SCOPED_TRACE(m.name);
    TemplateFiles files = shipped;
    std::string& text = files.*m.file;
    const std::size_t at = text.find(m.from);
    ASSERT_NE(std::string::npos, at) << m.from;
    text.replace(at, std::string(m.from).size(), m.to);
    const auto problems = CheckTemplates(files, kova_test::ComponentTable());
    bool found = false;
    for (const std::string& p : problems) found = found || p.find(m.problem) != std::string::npos;
    EXPECT_TRUE(found) << "wanted: " << m.problem << "\ngot:\n" << Joined(problems);
  }
}

// The table changed instead of the files: the templates no longer agree with it.
TEST(PolicyTemplates, ATableChangeIsFoundInTheFiles) {
  const TemplateFiles shipped = kova_test::ReadTemplateFiles(TemplateFolder());
  struct Case {
    const char* name;
    void (*change)(std::vector<MachineSwitch>&);
    const char* problem;
  } const cases[] = {
      {"a row the templates lack",
       [](std::vector<MachineSwitch>& t) {
         MachineSwitch extra = t.back();
         extra.policy = "MonitorNewSwitch";
         extra.value = "NewSwitch";
         t.push_back(extra);
       },
       "the table's NewSwitch has no policy MonitorNewSwitch"},
      {"a row dropped",
       [](std::vector<MachineSwitch>& t) { t.erase(t.begin()); },
       "policy ShimTraceFile is in no row of the table"},
      {"another default",
       [](std::vector<MachineSwitch>& t) { t[2].defaultValue = 20; },
       "MonitorProbePeriod: defaultValue 10, the table says 20"},
      {"0 no longer off",
       [](std::vector<MachineSwitch>& t) {
         t[2].zero = kova::switches::Zero::kNumber;
         t[2].minimum = 1;
       },
       "MonitorProbePeriod: minValue 0, the table says 1"},
      {"another component",
       [](std::vector<MachineSwitch>& t) { t[1].component = kova::switches::Component::kMonitor; },
       "PluginLogBodies: category WebSocketPlugin, not ServiceMonitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = kova_test::ComponentTable();
    c.change(table);
    const auto problems = CheckTemplates(shipped, table);
    bool found = false;
    for (const std::string& p : problems) found = found || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << "wanted: " << c.problem << "\ngot:\n" << Joined(problems);
  }
}

// Bad inputs of the parser itself: each is refused with a reason, none hangs or is taken.
TEST(PolicyXml, BadDocumentsAreRefused) {
  const char* const bad[] = {
      "",
      " \n",
      "<a>&nbsp;</a>",
      "<a x=\"&\"/>",
      "<a>&#xZZ;</a>",
      "no markup at all",
      "<?xml version=\"1.0\"?>",
      "<?xml version=\"1.0\"?>\n<a><b><c/>",
      "<?xml version=\"1.0\"?>\n<a><b></b>",
      "<a></b>",
      "<a x=\"1\" x=\"2\"/>",
      "<a>\xC0\xAF</a>",
      "<a>\xED\xA0\x80</a>",
      "<a>\xE4\xB8</a>",
      "<a/><b/>",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    kova_test::XmlElement root;
    std::string error;
    EXPECT_FALSE(kova_test::ParseXml(text, &root, &error));
    EXPECT_FALSE(error.empty());
  }
  kova_test::XmlElement root;
  std::string error;
  ASSERT_TRUE(kova_test::ParseXml("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a x=\"&amp;\">"
                                  "<b y=\"\xE4\xB8\xAD\"/>t&#x4E2D;&lt;<!-- a & b --></a>\n",
                                  &root, &error))
      << error;
  EXPECT_EQ("a", root.name);
  EXPECT_EQ("&", root.Attribute("x"));
  ASSERT_NE(nullptr, root.Child("b"));
  EXPECT_EQ("\xE4\xB8\xAD", root.Child("b")->Attribute("y"));
  EXPECT_EQ("t\xE4\xB8\xAD<", root.text);
}

}  // namespace
