// Message boxes without a GUI: default answers, injected answers, the log,
// texts by number. The Qt dialog is tested in qt_adaptor_test.
#include "platform/msgbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace {

// Drives message_box through its three hooks, the answerer, the backend and the log sink, and
// compares the button id it returns and the log line it writes. The fixture installs the log sink
// before each test and clears the hooks afterwards, because they are set through free functions
// and would otherwise carry over into the next test. The last test looks its text and caption up
// by number in the table registered here.
const plat::StringEntry kTable[] = {
    {78, "Card start failed, code "},
    {207, "错误"},
    {15, "Wrong password!"},
};
// The count is worked out from the array, 3 here, so an added row is registered without a second
// edit.
const plat::StringTableRegistration kTableRegistration(kTable, sizeof kTable / sizeof kTable[0]);

// Collects the log and clears every hook afterwards.
struct MsgBoxTest : ::testing::Test {
  std::vector<std::string> log;
  void SetUp() override {
    plat::set_message_box_log([this](const std::string& l) { log.push_back(l); });
  }
  // The hooks capture the fixture or a test's locals by reference, so they must be gone before
  // another test opens a box.
  void TearDown() override {
    plat::set_message_box_answerer(nullptr);
    plat::set_message_box_backend(nullptr);
    plat::set_message_box_log(nullptr);
  }
};

TEST_F(MsgBoxTest, HeadlessAnswersTheDefaultButton) {
  using namespace plat;
  struct Case {
    unsigned flags;
    int answer;
  };
  // The default-button flag picks by position among the buttons of the type: with
  // Abort/Retry/Ignore, MB_DEFBUTTON2 gives Retry.
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_DEFBUTTON2, IDOK},  // beyond the buttons: the first
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
      {MB_YESNOTOALL | MB_DEFBUTTON4, IDYESTOALL},
      {MB_YESNOTOALL | MB_DEFBUTTON3, IDNOTOALL},
      {0x7 | MB_DEFBUTTON2, IDOK},  // an unknown type shows OK
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(message_box("Delete?", "Confirm", c.flags), c.answer);
  }
  // One log line per box, so 12 cases leave 12 lines.
  EXPECT_EQ(log.size(), std::size(cases));
}

TEST_F(MsgBoxTest, LogLineNamesCaptionTextIconButtonsAndAnswer) {
  plat::message_box("Disk full.\nRecording stops.", "Warning",
                    plat::MB_YESNOCANCEL | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2);
  ASSERT_EQ(log.size(), 1u);
  // The line break in the text is logged as a backslash and an n, which keeps one box on one line.
  // The second of Yes/No/Cancel is No.
  EXPECT_EQ(log[0],
            "message box [Warning] Disk full.\\nRecording stops. {warning; Yes/No/Cancel} -> No "
            "(default)");
}

TEST_F(MsgBoxTest, AnswererDecidesAndSeesTheBox) {
  std::string seen_text, seen_caption;
  unsigned seen_flags = 0;
  plat::set_message_box_answerer([&](std::string_view t, std::string_view c, unsigned f) {
    // The views are copied into strings because they are read after the call has returned.
    seen_text = t;
    seen_caption = c;
    seen_flags = f;
    // The answer stays No for the OK/Cancel box further down, which has no such button and so
    // returns its second one, Cancel.
    return plat::IDNO;
  });
  EXPECT_EQ(plat::message_box("Affirm again,delete Y/N?", "Hint", plat::MB_YESNO), plat::IDNO);
  EXPECT_EQ(seen_text, "Affirm again,delete Y/N?");
  EXPECT_EQ(seen_caption, "Hint");
  EXPECT_EQ(seen_flags, plat::MB_YESNO);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("-> No (answered)"), std::string::npos);

  // An answer the box does not offer (or 0) becomes its default button.
  EXPECT_EQ(plat::message_box("Go on?", "Hint", plat::MB_OKCANCEL | plat::MB_DEFBUTTON2),
            plat::IDCANCEL);
  EXPECT_NE(log[1].find("answer not offered"), std::string::npos);

  // Cleared: headless again.
  plat::set_message_box_answerer(nullptr);
  EXPECT_EQ(plat::message_box("Go on?", "Hint", plat::MB_YESNO), plat::IDYES);
}

TEST_F(MsgBoxTest, AnswererWinsOverBackendAndBackendZeroFallsBack) {
  int backend_calls = 0;
  // Captured by reference, so setting it to 0 below changes the backend's answer without
  // installing it again.
  int backend_answer = plat::IDCANCEL;
  plat::set_message_box_backend([&](std::string_view, std::string_view, unsigned) {
    ++backend_calls;
    return backend_answer;
  });
  EXPECT_EQ(plat::message_box("x", "y", plat::MB_OKCANCEL), plat::IDCANCEL);
  EXPECT_EQ(backend_calls, 1);
  backend_answer = 0;  // the backend could not show it
  EXPECT_EQ(plat::message_box("x", "y", plat::MB_OKCANCEL), plat::IDOK);
  EXPECT_NE(log.back().find("(default, not shown)"), std::string::npos);
  plat::set_message_box_answerer([](std::string_view, std::string_view, unsigned) { return plat::IDCANCEL; });
  EXPECT_EQ(plat::message_box("x", "y", plat::MB_OKCANCEL), plat::IDCANCEL);
  // Still 2 after three boxes: with an answerer set, the backend was not asked.
  EXPECT_EQ(backend_calls, 2);
}

TEST_F(MsgBoxTest, ByNumberTakesTextAndCaptionFromTheStringTable) {
  std::string seen_text, seen_caption;
  plat::set_message_box_answerer([&](std::string_view t, std::string_view c, unsigned) {
    seen_text = t;
    seen_caption = c;
    return plat::IDOK;
  });
  EXPECT_EQ(plat::message_box_by_number(15, 207, plat::MB_ICONERROR), plat::IDOK);
  EXPECT_EQ(seen_text, "Wrong password!");
  EXPECT_EQ(seen_caption, "错误");
  plat::message_box_by_number(99999, 207, plat::MB_OK);  // no such text: empty
  // The earlier text was overwritten, so the answerer was called for the unknown number too.
  EXPECT_EQ(seen_text, "");
}

}  // namespace
