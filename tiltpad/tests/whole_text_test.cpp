// Every text of the PTZ keypad's windows shows whole in the font the program
// uses: the keypad expanded after the server accepted it, its login dialog
// and its diagnostic dialog, as tools/screenshot-tiltpad draws them.
#include "components/testing/kos_text_room.h"
#include "platform/qt/testing/text_fit.h"
#include "tiltpad/tests/keypad_fixture.h"

namespace keypadtest {
namespace {

TEST_F(KeypadTest, EveryWindowShowsEveryTextWhole) {
  auto f = logged_in("operator");
  PtzLoginReply r = all_on_reply();
  r.mode_text = plat::utf8_to_cp936("矩阵 PELCO-D");
  server.send(r);
  server.send(PtzDiagFrame(plat::utf8_to_cp936("云台 1 就绪")));
  ASSERT_TRUE(wait_for([&] { return f->button(Left)->isEnabled(); }));
  vqltest::TextFitOptions o;
  o.custom = kos_text_room;
  EXPECT_EQ(vqltest::text_fit_report(f.get(), o), "") << "keypad";

  auto* lf = f->login_form();
  lf->load();
  lf->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(vqltest::text_fit_report(lf, o), "") << "login";
  lf->hide();

  auto* df = f->diag_form();
  df->TextComboBox->addItem("STATUS");
  df->TextComboBox->setEditText("STATUS");
  df->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(vqltest::text_fit_report(df, o), "") << "diagnostic";
  df->hide();
}

}  // namespace
}  // namespace keypadtest
