#pragma once

// A check that runs when the process exits, after the destructors of every static object of the program: the
// latest moment a thread that the exit leaves running (a busy blocking-pool thread, a detached worker) can
// still read the program's globals. Arm it in a process that then calls std::exit, a death test's child:
//
//   GTEST_FLAG_SET(death_test_style, "threadsafe");
//   EXPECT_EXIT(
//       {
//         kshell::set_app_folder_name("a.b");
//         klib::testing::check_after_static_destructors(
//             [] { return kshell::app_folder_name() == "a.b" ? nullptr : "the folder name was destroyed"; });
//         std::exit(0);
//       },
//       ::testing::ExitedWithCode(0), "");
//
// A check returns nullptr when it holds, else its failure, which is printed; the process then ends with
// status 3.

namespace klib::testing {

using LastCheck = const char* (*)();

// Replaces the check armed before, if any.
void check_after_static_destructors(LastCheck check);

}  // namespace klib::testing
