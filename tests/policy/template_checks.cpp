// The checks of the templates against the table and of the three files against each other.
#include "template_checks.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace kova_test {

using kova::switches::Component;
using kova::switches::Kind;
using kova::switches::MachineSwitch;

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Number(std::uint32_t value) { return std::to_string(value); }

// "$(string.X)" -> ("string", "X"); anything else -> ("", "").
std::pair<std::string, std::string> Reference(const std::string& value) {
  if (value.size() < 4 || value.compare(0, 2, "$(") != 0 || value.back() != ')') return {};
  const std::size_t dot = value.find('.');
  if (dot == std::string::npos) return {};
  return {value.substr(2, dot - 2), value.substr(dot + 1, value.size() - dot - 2)};
}

// Every attribute value of the tree that is a $(...) reference, with where it stands.
void CollectReferences(const XmlElement& element,
                       std::vector<std::pair<std::string, std::string>>* found) {
  for (const auto& attribute : element.attributes) {
    if (attribute.second.compare(0, 2, "$(") == 0) {
      found->emplace_back("<" + element.name + "> " + attribute.first, attribute.second);
    }
  }
  for (const XmlElement& child : element.children) CollectReferences(child, found);
}

// The parsed ADML: its strings and its presentations' controls by id.
struct Adml {
  std::string name;
  std::map<std::string, std::string> strings;
  std::map<std::string, const XmlElement*> presentations;
};

Adml ReadAdml(const std::string& name, const XmlElement& root, std::vector<std::string>* problems) {
  Adml adml;
  adml.name = name;
  auto problem = [&](const std::string& text) { problems->push_back(name + ": " + text); };
  if (root.name != "policyDefinitionResources") problem("the document element is <" + root.name + ">");
  if (root.Attribute("revision").empty() || root.Attribute("schemaVersion").empty()) {
    problem("revision or schemaVersion missing");
  }
  const XmlElement* resources = root.Child("resources");
  const XmlElement* strings = resources ? resources->Child("stringTable") : nullptr;
  if (strings == nullptr) {
    problem("no resources/stringTable");
    return adml;
  }
  for (const XmlElement* s : strings->Children("string")) {
    const std::string id = s->Attribute("id");
    if (s->text.empty()) problem("string " + id + " is empty");
    if (!adml.strings.emplace(id, s->text).second) problem("string id " + id + " given twice");
  }
  const XmlElement* presentations = resources->Child("presentationTable");
  if (presentations != nullptr) {
    for (const XmlElement* p : presentations->Children("presentation")) {
      if (!adml.presentations.emplace(p->Attribute("id"), p).second) {
        problem("presentation id " + p->Attribute("id") + " given twice");
      }
    }
  }
  return adml;
}

// The control each kind of element is shown with.
std::string ControlOf(const std::string& element) {
  static const std::map<std::string, std::string> controls = {
      {"text", "textBox"},        {"decimal", "decimalTextBox"}, {"longDecimal", "longDecimalTextBox"},
      {"boolean", "checkBox"},    {"enum", "dropdownList"},      {"list", "listBox"},
      {"multiText", "multiTextBox"}};
  const auto at = controls.find(element);
  return at == controls.end() ? "?" : at->second;
}

const XmlElement* ControlFor(const XmlElement* presentation, const std::string& refId) {
  if (presentation == nullptr) return nullptr;
  for (const XmlElement& control : presentation->children) {
    if (control.Attribute("refId") == refId) return &control;
  }
  return nullptr;
}

std::string DecimalIn(const XmlElement* holder) {
  const XmlElement* decimal = holder ? holder->Child("decimal") : nullptr;
  return decimal ? decimal->Attribute("value", "(none)") : "(none)";
}

std::map<std::string, const XmlElement*> Policies(const XmlElement& admx) {
  std::map<std::string, const XmlElement*> found;
  if (const XmlElement* policies = admx.Child("policies")) {
    for (const XmlElement* p : policies->Children("policy")) found[p->Attribute("name")] = p;
  }
  return found;
}

}  // namespace

TemplateFiles ReadTemplateFiles(const std::string& folder) {
  return {ReadAll(folder + "kova.admx"), ReadAll(folder + "en-US\\kova.adml"),
          ReadAll(folder + "zh-CN\\kova.adml")};
}

const char* ComponentCategory(Component component) {
  switch (component) {
    case Component::kSkfShim:
      return "SkfShim";
    case Component::kWebSocketPlugin:
      return "WebSocketPlugin";
    default:
      return "ServiceMonitor";
  }
}

std::vector<MachineSwitch> ComponentTable() {
  std::vector<MachineSwitch> table;
  for (const MachineSwitch* row : kova::switches::kMachineSwitches) table.push_back(*row);
  return table;
}

DeclaredValue FindDeclaredValue(const XmlElement& admx, const std::string& policyName,
                                const std::string& valueName) {
  DeclaredValue declared;
  const auto policies = Policies(admx);
  const auto at = policies.find(policyName);
  if (at == policies.end()) return declared;
  const XmlElement& policy = *at->second;
  if (policy.Attribute("valueName") == valueName) {
    declared.found = true;
    declared.key = policy.Attribute("key");
    declared.valueName = valueName;
    declared.type = REG_DWORD;
    declared.enabledValue = DecimalIn(policy.Child("enabledValue"));
    declared.disabledValue = DecimalIn(policy.Child("disabledValue"));
    return declared;
  }
  const XmlElement* elements = policy.Child("elements");
  if (elements == nullptr) return declared;
  for (const XmlElement& element : elements->children) {
    if (element.Attribute("valueName") != valueName) continue;
    declared.found = true;
    declared.key = element.Attribute("key", policy.Attribute("key"));
    declared.valueName = valueName;
    if (element.name == "text") {
      declared.type = element.Attribute("expandable") == "true" ? REG_EXPAND_SZ : REG_SZ;
    } else if (element.name == "decimal" || element.name == "boolean") {
      declared.type = element.Attribute("storeAsText") == "true" ? REG_SZ : REG_DWORD;
    }
    return declared;
  }
  return declared;
}

std::vector<std::string> CheckTemplates(const TemplateFiles& files,
                                        const std::vector<MachineSwitch>& table) {
  std::vector<std::string> problems;
  XmlElement admx, enUS, zhCN;
  std::string error;
  bool parsed = true;
  for (auto [name, bytes, root] : {std::make_tuple("kova.admx", &files.admx, &admx),
                                   std::make_tuple("en-US\\kova.adml", &files.enUS, &enUS),
                                   std::make_tuple("zh-CN\\kova.adml", &files.zhCN, &zhCN)}) {
    if (!ParseXml(*bytes, root, &error)) {
      problems.push_back(std::string(name) + ": " + error);
      parsed = false;
    }
  }
  if (!parsed) return problems;
  auto problem = [&](const std::string& text) { problems.push_back("kova.admx: " + text); };

  // The ADMX's frame.
  if (admx.name != "policyDefinitions") problem("the document element is <" + admx.name + ">");
  if (admx.Attribute("revision").empty() || admx.Attribute("schemaVersion").empty()) {
    problem("revision or schemaVersion missing");
  }
  const XmlElement* namespaces = admx.Child("policyNamespaces");
  const XmlElement* target = namespaces ? namespaces->Child("target") : nullptr;
  if (target == nullptr || target->Attribute("prefix").empty() ||
      target->Attribute("namespace").empty()) {
    problem("no policyNamespaces/target with a prefix and a namespace");
  }
  std::set<std::string> prefixes;
  if (target != nullptr) prefixes.insert(target->Attribute("prefix"));
  if (namespaces != nullptr) {
    for (const XmlElement* using_ : namespaces->Children("using")) {
      prefixes.insert(using_->Attribute("prefix"));
    }
  }
  if (admx.Child("resources") == nullptr) problem("no resources");

  // Definitions that policies refer to.
  std::set<std::string> supported, categories;
  if (const XmlElement* s = admx.Child("supportedOn")) {
    if (const XmlElement* definitions = s->Child("definitions")) {
      for (const XmlElement* d : definitions->Children("definition")) {
        supported.insert(d->Attribute("name"));
      }
    }
  }
  std::map<std::string, std::string> parentOf;
  if (const XmlElement* c = admx.Child("categories")) {
    for (const XmlElement* category : c->Children("category")) {
      const std::string name = category->Attribute("name");
      categories.insert(name);
      const XmlElement* parent = category->Child("parentCategory");
      parentOf[name] = parent ? parent->Attribute("ref") : "";
    }
  }
  // One top category, and under it one per component.
  std::vector<std::string> tops;
  for (const auto& c : parentOf) {
    if (c.second.empty()) tops.push_back(c.first);
  }
  if (tops.size() != 1) {
    problem(Number(static_cast<std::uint32_t>(tops.size())) + " top categories, not one");
  }
  for (Component component : {Component::kSkfShim, Component::kWebSocketPlugin, Component::kMonitor}) {
    const std::string name = ComponentCategory(component);
    if (!categories.count(name) || tops.size() != 1 || parentOf[name] != tops[0]) {
      problem("no category " + name + " under the top category");
    }
  }
  // A reference with a prefix needs that namespace; one without names this file's definition.
  auto resolves = [&](const std::string& ref, const std::set<std::string>& own) {
    const std::size_t colon = ref.find(':');
    if (colon == std::string::npos) return own.count(ref) != 0;
    return prefixes.count(ref.substr(0, colon)) != 0;
  };

  // The policies against the table.
  const auto policies = Policies(admx);
  std::map<std::string, const MachineSwitch*> rows;
  for (const MachineSwitch& row : table) rows[row.policy] = &row;
  for (const auto& [name, policy] : policies) {
    const auto row = rows.find(name);
    if (row == rows.end()) {
      problem("policy " + name + " is in no row of the table");
      continue;
    }
    if (policy->Attribute("class") != "Machine") {
      problem(name + ": class is \"" + policy->Attribute("class") + "\", not \"Machine\"");
    }
    const XmlElement* parent = policy->Child("parentCategory");
    const std::string category = parent ? parent->Attribute("ref") : "";
    if (category != ComponentCategory(row->second->component)) {
      problem(name + ": category " + category + ", not " +
              ComponentCategory(row->second->component));
    }
    const XmlElement* supportedOn = policy->Child("supportedOn");
    if (supportedOn == nullptr || !resolves(supportedOn->Attribute("ref"), supported)) {
      problem(name + ": supportedOn does not resolve");
    }
    if (policy->Attribute("explainText").empty()) problem(name + ": no explainText");
    // Every value the policy writes lies under the policy root.
    auto underRoot = [&](const std::string& key) {
      if (key.compare(0, 23, "SOFTWARE\\Policies\\KOVA\\") != 0) {
        problem(name + ": key " + key + " is not under SOFTWARE\\Policies\\KOVA\\");
      }
    };
    underRoot(policy->Attribute("key"));
    const XmlElement* elements = policy->Child("elements");
    if (elements != nullptr) {
      for (const XmlElement& element : elements->children) {
        if (element.Has("key")) underRoot(element.Attribute("key"));
        bool known = false;
        for (const MachineSwitch& r : table) {
          known = known || (r.policy == name && element.Attribute("valueName") == r.value);
        }
        if (!known) {
          problem(name + ": element " + element.Attribute("id") + " writes " +
                  element.Attribute("valueName") + ", which is in no row of the table");
        }
      }
    }
  }

  for (const MachineSwitch& row : table) {
    const auto at = policies.find(row.policy);
    const std::string name = row.policy;
    if (at == policies.end()) {
      problem("the table's " + std::string(row.value) + " has no policy " + name);
      continue;
    }
    const XmlElement& policy = *at->second;
    const DeclaredValue declared = FindDeclaredValue(admx, name, row.value);
    if (!declared.found) {
      problem(name + ": writes no value " + row.value + " (valueName)");
      continue;
    }
    if (declared.key != row.key) {
      problem(name + ": key " + declared.key + ", the table says " + row.key);
    }
    const XmlElement* elements = policy.Child("elements");
    const XmlElement* element = nullptr;
    if (elements != nullptr) {
      for (const XmlElement& e : elements->children) {
        if (e.Attribute("valueName") == row.value) element = &e;
      }
    }
    switch (row.kind) {
      case Kind::kText:
        if (element == nullptr || element->name != "text") {
          problem(name + ": " + row.value + " is no text element");
        } else {
          if (declared.type != REG_SZ) problem(name + ": text is expandable or not REG_SZ");
          if (element->Attribute("maxLength") != Number(row.maximum)) {
            problem(name + ": maxLength " + element->Attribute("maxLength") + ", the table says " +
                    Number(row.maximum));
          }
        }
        break;
      case Kind::kNumber:
        if (element == nullptr || element->name != "decimal") {
          problem(name + ": " + row.value + " is no decimal element");
        } else {
          if (declared.type != REG_DWORD) problem(name + ": decimal stored as text");
          const std::string least = Number(kova::switches::TemplateMinimum(row));
          if (element->Attribute("minValue", "0") != least) {
            problem(name + ": minValue " + element->Attribute("minValue", "0") +
                    ", the table says " + least);
          }
          if (element->Attribute("maxValue") != Number(row.maximum)) {
            problem(name + ": maxValue " + element->Attribute("maxValue") + ", the table says " +
                    Number(row.maximum));
          }
        }
        break;
      case Kind::kEnabledDisabled:
        if (policy.Attribute("valueName") != row.value) {
          problem(name + ": the policy's own valueName is not " + row.value);
        }
        if (declared.enabledValue != Number(row.maximum)) {
          problem(name + ": enabledValue " + declared.enabledValue + ", the table says " +
                  Number(row.maximum));
        }
        if (declared.disabledValue != Number(row.minimum)) {
          problem(name + ": disabledValue " + declared.disabledValue + ", the table says " +
                  Number(row.minimum));
        }
        break;
      case Kind::kCheckBox:
        if (element == nullptr || element->name != "boolean") {
          problem(name + ": " + row.value + " is no boolean element");
        } else {
          if (DecimalIn(element->Child("trueValue")) != Number(row.maximum)) {
            problem(name + ": trueValue " + DecimalIn(element->Child("trueValue")) +
                    ", the table says " + Number(row.maximum));
          }
          if (DecimalIn(element->Child("falseValue")) != Number(row.minimum)) {
            problem(name + ": falseValue " + DecimalIn(element->Child("falseValue")) +
                    ", the table says " + Number(row.minimum));
          }
        }
        break;
    }
  }

  // Both ADMLs: references, controls, defaults, the same ids.
  std::vector<std::pair<std::string, std::string>> references;
  CollectReferences(admx, &references);
  const Adml languages[] = {ReadAdml("en-US\\kova.adml", enUS, &problems),
                            ReadAdml("zh-CN\\kova.adml", zhCN, &problems)};
  for (const Adml& adml : languages) {
    auto say = [&](const std::string& text) { problems.push_back(adml.name + ": " + text); };
    for (const auto& [where, value] : references) {
      const auto [table_, id] = Reference(value);
      const bool found = table_ == "string"         ? adml.strings.count(id) != 0
                         : table_ == "presentation" ? adml.presentations.count(id) != 0
                                                    : false;
      if (!found) say(value + " (" + where + ") does not resolve");
    }
    for (const auto& [name, policy] : policies) {
      const XmlElement* elements = policy->Child("elements");
      const auto [kind, id] = Reference(policy->Attribute("presentation"));
      const auto at = adml.presentations.find(id);
      const XmlElement* presentation = at == adml.presentations.end() ? nullptr : at->second;
      if (elements != nullptr && !elements->children.empty() && presentation == nullptr) {
        say(name + ": elements but no presentation");
      }
      if (elements != nullptr) {
        for (const XmlElement& element : elements->children) {
          const XmlElement* control = ControlFor(presentation, element.Attribute("id"));
          if (control == nullptr || control->name != ControlOf(element.name)) {
            say(name + ": element " + element.Attribute("id") + " has no " +
                ControlOf(element.name) + " control with its refId");
          }
        }
      }
      if (presentation != nullptr) {
        for (const XmlElement& control : presentation->children) {
          bool matched = false;
          if (elements != nullptr) {
            for (const XmlElement& element : elements->children) {
              matched = matched || element.Attribute("id") == control.Attribute("refId");
            }
          }
          if (!matched && control.Has("refId")) {
            say(name + ": control refId " + control.Attribute("refId") + " names no element");
          }
        }
      }
      // The defaults the controls show are the table's.
      const auto row = rows.find(name);
      if (row == rows.end() || presentation == nullptr) continue;
      const MachineSwitch& r = *row->second;
      for (const XmlElement& control : presentation->children) {
        if (r.kind == Kind::kNumber && control.name == "decimalTextBox" &&
            control.Attribute("defaultValue", "1") != Number(r.defaultValue)) {
          say(name + ": defaultValue " + control.Attribute("defaultValue", "1") +
              ", the table says " + Number(r.defaultValue));
        }
        const std::string checked = r.defaultValue == r.maximum ? "true" : "false";
        if (r.kind == Kind::kCheckBox && control.name == "checkBox" &&
            control.Attribute("defaultChecked", "false") != checked) {
          say(name + ": defaultChecked " + control.Attribute("defaultChecked", "false") +
              ", the table says " + checked);
        }
      }
    }
  }
  // The top category's name in the reference language.
  if (tops.size() == 1) {
    std::string top;
    for (const XmlElement* c : admx.Child("categories")->Children("category")) {
      if (c->Attribute("name") == tops[0]) {
        const auto s = languages[0].strings.find(Reference(c->Attribute("displayName")).second);
        if (s != languages[0].strings.end()) top = s->second;
      }
    }
    if (top != "KOVA client components") {
      problems.push_back("en-US\\kova.adml: the top category reads \"" + top + "\"");
    }
  }
  // The reference language's help names each value and its key.
  for (const MachineSwitch& row : table) {
    const auto at = policies.find(row.policy);
    if (at == policies.end()) continue;
    const auto help = languages[0].strings.find(Reference(at->second->Attribute("explainText")).second);
    if (help != languages[0].strings.end() &&
        (help->second.find(row.value) == std::string::npos ||
         help->second.find(row.key) == std::string::npos)) {
      problems.push_back("en-US\\kova.adml: the help of " + std::string(row.policy) +
                         " does not name " + row.key + " " + row.value);
    }
  }
  for (const bool strings : {true, false}) {
    std::set<std::string> a, b;
    if (strings) {
      for (const auto& s : languages[0].strings) a.insert(s.first);
      for (const auto& s : languages[1].strings) b.insert(s.first);
    } else {
      for (const auto& s : languages[0].presentations) a.insert(s.first);
      for (const auto& s : languages[1].presentations) b.insert(s.first);
    }
    for (const std::string& id : a) {
      if (!b.count(id)) problems.push_back("the ADMLs' ids differ: " + id + " only in en-US");
    }
    for (const std::string& id : b) {
      if (!a.count(id)) problems.push_back("the ADMLs' ids differ: " + id + " only in zh-CN");
    }
  }
  return problems;
}

}  // namespace kova_test
