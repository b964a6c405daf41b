#pragma once

// RecordedToasts: for a test's scope, text toasts are built as empty boxes and their texts recorded, so that a
// test sees what a toast would say without the text widgets.
//
//   kgui::testing::RecordedToasts toasts;
//   kgui::show_toast_text(node, kgui::LcText{37, {}});
//   EXPECT_EQ(toasts.texts(), std::vector<std::string>{"#37"});
//
// A literal text is recorded as it is, a localised one as "#<id>". Any thread may build toasts meanwhile.

#include <mutex>
#include <string>
#include <vector>

namespace kgui::testing {

class RecordedToasts {
 public:
  RecordedToasts();
  ~RecordedToasts();
  RecordedToasts(const RecordedToasts&) = delete;
  RecordedToasts& operator=(const RecordedToasts&) = delete;

  std::vector<std::string> texts() const;

 private:
  mutable std::mutex mu_;  // guards texts_
  std::vector<std::string> texts_;
};

}  // namespace kgui::testing
