// Fixture of the plug-in core tests (see core_fixture.h).
#include "core_fixture.h"

#include "stack_guard.h"

namespace kova_test {

// The exact bytes expected as the answer when a message finds no library entry yet; the message
// text is compared byte for byte.
const char kErrorObject[] = "{\"code\":60000,\"method\":\"\",\"msg\":\"异常错误\"}";

// The log tree is cleared first, so the log lines read later come only from this test.
void PluginCoreTest::SetUp() {
  ASSERT_TRUE(RemoveLogTree());
  nolvex_double::Reset();
}

// The plug-in host goes before the library variant is restored.
void PluginCoreTest::TearDown() {
  host_.reset();
  nolvex_double::UseVariant(nolvex_double::Variant::kFull);
}

void PluginCoreTest::Start(nolvex_double::Variant variant) {
  // The previous plug-in goes before the variant changes, so the new host loads the library chosen
  // here.
  host_.reset();
  nolvex_double::UseVariant(variant);
  host_ = std::make_unique<host_double::PluginHost>();
  ASSERT_TRUE(host_->loaded());
  table_ = host_->Init();
  ASSERT_NE(nullptr, table_);
}

void PluginCoreTest::StartWithoutLibrary() {
  host_.reset();
  nolvex_double::UseNoLibrary();
  host_ = std::make_unique<host_double::PluginHost>();
  ASSERT_TRUE(host_->loaded());
  table_ = host_->Init();
  ASSERT_NE(nullptr, table_);
}

// The other pointer arguments are fixed values; only context and the bytes vary per call.
int PluginCoreTest::Message(const std::string& bytes, void* context) {
  return kova_test::StackChecked(table_->on_message, reinterpret_cast<void*>(0x11), server_.get(),
                                 reinterpret_cast<void*>(0x22), context, bytes.data(),
                                 static_cast<unsigned int>(bytes.size()));
}

// Keeps the label and text of the lines logged by that function, in log order.
Lines LinesOf(const std::string& function) {
  Lines lines;
  for (const LogLine& line : ReadLogLines()) {
    if (line.function == function) lines.emplace_back(line.label, line.message);
  }
  return lines;
}

}  // namespace kova_test
