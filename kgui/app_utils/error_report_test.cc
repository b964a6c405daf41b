/*
 * Checks a report from the posted text to the toast and the log, and the text composition on its
 * own. `run` starts a report, delivers the tree's events so that the text gets resolved, then
 * waits for the task. The fixture's recorder supplies the toast's text and the tree's sink counts
 * the pushed top items.
 */
#include "kgui/app_utils/error_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kgui/app/event_loop.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"

namespace kgui {
namespace {

using testing::TestTree;

struct ErrorReports : ::testing::Test {
  TestTree tree;
  testing::TestWidget& a = tree.root().add("a");
  testing::RecordedToasts toasts;

  void SetUp() override {
    const std::span<const uint8_t> tables[] = {toolkit_text_table()};
    // German is listed first, so the report's frame is expected in German although English is
    // available too.
    tree.ctx().meta.text_lookup = std::make_shared<TextLookup>(TextLookup::build({"de", "en-US"}, tables));
    tree.status_pass();
    tree.sink.take();
  }
  // Runs the report to its end with the window's events delivered; returns what it logged.
  std::string run(const UiNode& node) {
    ::testing::internal::CaptureStdout();
    auto task = report_error(node, "Speichern", "Datenträger voll");
    // Has to precede `block_on`: the task waits for a text that is resolved while events are
    // delivered.
    tree.deliver();
    klib::AppRuntime::block_on(std::move(task));
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(ErrorReports, ShowsAndLogsTheTextInTheWindowsLanguage) {
  const std::string logged = run(a.node);
  ASSERT_EQ(toasts.texts().size(), 1u);
  const std::string text = toasts.texts()[0];
  EXPECT_NE(text.find("Speichern"), std::string::npos);
  EXPECT_NE(text.find("Datenträger voll"), std::string::npos);
  EXPECT_EQ(text.find("reason"), std::string::npos) << "the window's language is German: " << text;
  EXPECT_NE(logged.find("kgui::ui::ui_node"), std::string::npos) << logged;
  EXPECT_NE(logged.find(text), std::string::npos) << logged;
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::PushTopItem>), 1u);
}

TEST_F(ErrorReports, NodeOutsideAnyWindowShowsAndLogsNothing) {
  // Copied before the removal, so the test needs nothing from the widget afterwards.
  UiNode gone = a.node;
  tree.root().remove(0);
  EXPECT_EQ(run(gone), "");
  EXPECT_EQ(run(UiNode::create()), "");
  EXPECT_EQ(toasts.texts(), std::vector<std::string>{});
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::PushTopItem>), 0u);
}

TEST_F(ErrorReports, EnglishTextResolvesALocalisedWhatInTheWindowsLanguage) {
  UiContextMeta meta;
  const std::span<const uint8_t> tables[] = {toolkit_text_table()};
  meta.text_lookup = std::make_shared<TextLookup>(TextLookup::build({"en-US"}, tables));
  EXPECT_EQ(error_reason_text(meta, LcText{37, {}}, "disk full"), "Error: Content copied, reason: disk full");
  // An empty reason keeps its label and the trailing space.
  EXPECT_EQ(error_reason_text(meta, "Saving", ""), "Error: Saving, reason: ");
}

}  // namespace
}  // namespace kgui
