// The picture quality dialog on the offscreen platform: the card calls of
// every control, the temporary sets, the day/night toggle, OK and Cancel,
// and the pause of the day/night switching while it is open.
#include "recstation/dialogs/quality_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <QTimeEdit>

#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/tests/dialog_fixture.h"

namespace {

using rec::ui::QualityDialog;

// Drives the picture quality dialog for two cards and compares the exact card calls, the live
// table of picture sets and the copy kept in the registry. SetUp saves the table and then lends
// the same table to the services, so the dialog edits the fixture's own data in place while the
// registry holds the state before the edits. Cancel goes back to that stored state and OK replaces
// it. A test opens the dialog, works its controls, closes it and calls finish, after which the
// dialog pointer must not be used.
class QualityDialogTest : public rectest::DialogFixture {
 protected:
  void SetUp() override {
    DialogFixture::SetUp();
    services.cards.count = 2;
    services.cards.present[1] = services.cards.present[2] = true;
    // The order is brightness, hue, contrast, chroma U, chroma V, so card 1 has hue 2 and contrast
    // 3 by day. No two values of a set are equal, which makes a swapped pair visible in the log.
    pictures[1].day = {1, 2, 3, 4, 5};
    pictures[1].night = {-7, 9, 300, 310, 320};
    pictures[2].day = {11, 12, 13, 14, 15};
    ASSERT_TRUE(rec::SaveCardPictureSettings(pictures));
    services.pictures = &pictures;
  }
  // Clears the log after opening, so a test does not see the five calls that showing the first
  // card sends. Where those calls are themselves the subject, OpenQualityDialog is called
  // directly.
  QualityDialog* open() {
    QualityDialog* d = rec::ui::OpenQualityDialog(services);
    card.reset();
    return d;
  }
  // The argument is not looked at: every object waiting for deferred deletion goes, the closed
  // dialog among them.
  void finish(QualityDialog*) { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
  std::vector<std::string> calls() { return rectest::log_lines(card.log()); }

  rec::CardPictureTable pictures{};
};

TEST_F(QualityDialogTest, OpeningShowsTheFirstCardsCurrentSetAndSendsIt) {
  EXPECT_FALSE(rec::PictureQualityDialogOpen());
  QualityDialog* d = rec::ui::OpenQualityDialog(services);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(rec::ui::OpenQualityDialog(services), d);  // one at a time
  EXPECT_TRUE(rec::PictureQualityDialogOpen());
  // The day set {1, 2, 3, 4, 5} goes out whole, in the fixed order hue, chroma U, chroma V,
  // brightness, contrast, which is not the order of the fields.
  EXPECT_EQ(calls(), (std::vector<std::string>{"Set_Card_Hue(1,2)", "Set_Card_Chroma_U(1,4)",
                                               "Set_Card_Chroma_V(1,5)", "Set_Card_Bright(1,1)",
                                               "Set_Card_Contrast(1,3)"}));
  EXPECT_EQ(d->card_box()->count(), 2);
  EXPECT_EQ(d->card_box()->currentText(), "Card1");
  EXPECT_EQ(d->bar(rec::kQualityContrast)->value(), 3);
  EXPECT_EQ(d->number_label(rec::kQualityContrast)->text(), "3");
  EXPECT_EQ(d->edit(rec::kQualityChromaV)->text(), "5");
  EXPECT_NE(journal_text().find("Picture quality dialog opened."), std::string::npos);
  d->close();
  finish(d);
  EXPECT_FALSE(rec::PictureQualityDialogOpen());
  EXPECT_EQ(rec::ui::quality_dialog(), nullptr);
}

TEST_F(QualityDialogTest, EveryControlSendsItsOwnCall) {
  QualityDialog* d = open();
  struct Case {
    rec::QualityItem item;
    int value;
    const char* call;
  } cases[] = {{rec::kQualityBrightness, -100, "Set_Card_Bright(1,-100)"},
               {rec::kQualityContrast, 510, "Set_Card_Contrast(1,510)"},
               {rec::kQualityHue, 127, "Set_Card_Hue(1,127)"},
               {rec::kQualityChromaU, 0, "Set_Card_Chroma_U(1,0)"},
               {rec::kQualityChromaV, 77, "Set_Card_Chroma_V(1,77)"}};
  for (const Case& c : cases) {
    card.reset();
    d->bar(c.item)->setValue(c.value);
    // Exactly one call: the edit field follows the bar, and must not send the same value a second
    // time.
    EXPECT_EQ(calls(), std::vector<std::string>{c.call});
    EXPECT_EQ(d->edit(c.item)->text(), QString::number(c.value));
  }
  // The edits went to the set in use, the day set, in field order; the night set has to stay as it
  // was.
  EXPECT_EQ(pictures[1].day, (rec::PictureValues{-100, 127, 510, 0, 77}));
  EXPECT_EQ(pictures[1].night, (rec::PictureValues{-7, 9, 300, 310, 320}));

  // A typed number moves its bar; the validator keeps other text out.
  card.reset();
  QLineEdit* e = d->edit(rec::kQualityContrast);
  e->clear();
  QTest::keyClicks(e, "2x5");
  EXPECT_EQ(e->text(), "25");
  EXPECT_EQ(d->bar(rec::kQualityContrast)->value(), 25);
  // The bar follows each acceptable text, so 2 comes before 25 and only the last call is compared.
  EXPECT_EQ(calls().back(), "Set_Card_Contrast(1,25)");
  e->clear();
  QTest::keyClicks(e, "999");  // above 510: not acceptable, the bar stays
  // The bar took 9 and then 99; the third key made 999 and moved nothing, so 99 remains.
  EXPECT_EQ(d->bar(rec::kQualityContrast)->value(), 99);
  d->close();
  finish(d);
}

TEST_F(QualityDialogTest, ButtonZeroAndTheTemporarySets) {
  QualityDialog* d = open();
  QTest::mouseClick(d->temp_button(0), Qt::RightButton);
  EXPECT_TRUE(calls().empty());
  // Button 0 needs no stored set: it applies fixed values, and a right click on it stores and
  // sends nothing.
  QTest::mouseClick(d->temp_button(0), Qt::LeftButton);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Set_Card_Bright(1,85)", "Set_Card_Contrast(1,64)",
                                               "Set_Card_Hue(1,6)", "Set_Card_Chroma_U(1,64)",
                                               "Set_Card_Chroma_V(1,64)"}));
  // Right on "3" stores the shown values; moved bars come back with a left click.
  QTest::mouseClick(d->temp_button(3), Qt::RightButton);
  EXPECT_TRUE(d->temp_button(3)->styleSheet().contains("red"));
  // Buttons 1 and up map to an index one lower, so button 3 owns entry 2.
  EXPECT_TRUE(pictures[1].temp_present[2]);
  // Only two bars are moved away, yet recalling the set sends all five values again, the unchanged
  // ones too.
  d->bar(rec::kQualityBrightness)->setValue(-20);
  d->bar(rec::kQualityHue)->setValue(-30);
  card.reset();
  QTest::mouseClick(d->temp_button(2), Qt::LeftButton);  // never stored: nothing
  EXPECT_TRUE(calls().empty());
  QTest::mouseClick(d->temp_button(3), Qt::LeftButton);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Set_Card_Hue(1,6)", "Set_Card_Chroma_U(1,64)",
                                               "Set_Card_Chroma_V(1,64)", "Set_Card_Bright(1,85)",
                                               "Set_Card_Contrast(1,64)"}));
  EXPECT_EQ(d->bar(rec::kQualityBrightness)->value(), 85);
  d->close();
  finish(d);
}

TEST_F(QualityDialogTest, DayNightToggleNightSettingsAndCancelSendsOnlyDifferences) {
  QualityDialog* d = open();
  d->bar(rec::kQualityBrightness)->setValue(50);  // the day set, not sent back on Cancel
  card.reset();
  // Switches from the day set to the night set {-7, 9, 300, 310, 320} and sends it; from here on
  // the bars edit the night set.
  d->toggle()->click();
  EXPECT_EQ(calls(), (std::vector<std::string>{"Set_Card_Hue(1,9)", "Set_Card_Chroma_U(1,310)",
                                               "Set_Card_Chroma_V(1,320)", "Set_Card_Bright(1,-7)",
                                               "Set_Card_Contrast(1,300)"}));
  d->bar(rec::kQualityHue)->setValue(40);
  d->night_box()->setChecked(true);
  EXPECT_TRUE(d->picker(1)->isEnabled());
  d->picker(1)->setTime(QTime(20, 30));
  d->picker(2)->setTime(QTime(5, 15));
  EXPECT_TRUE(pictures[1].QualityNightOpen);
  // Times are kept as minutes since midnight: 20:30 is 1230 and 05:15 is 315. An end below the
  // start is stored as it is, for a night that runs past midnight.
  EXPECT_EQ(pictures[1].QualityNightStartTime, 20 * 60 + 30);
  EXPECT_EQ(pictures[1].QualityNightEndTime, 5 * 60 + 15);
  card.reset();
  d->cancel_button()->click();
  // Card 1 runs on its night set: only its hue differs from the registry.
  EXPECT_EQ(calls(), std::vector<std::string>{"Set_Card_Hue(1,9)"});
  // The day brightness of 50 is undone in the table without a card call, since the card was not
  // showing the day set.
  EXPECT_EQ(pictures[1].day.brightness, 1);
  EXPECT_FALSE(pictures[1].QualityNightOpen);
  finish(d);
  EXPECT_FALSE(rec::PictureQualityDialogOpen());
}

TEST_F(QualityDialogTest, ChangesStayWithTheirCardAndOkSavesBoth) {
  QualityDialog* d = open();
  d->bar(rec::kQualityContrast)->setValue(111);
  card.reset();
  d->card_box()->setCurrentIndex(1);
  // Choosing the other card sends that card's whole set, beginning with its own hue 12.
  EXPECT_EQ(calls().size(), 5u);
  EXPECT_EQ(calls()[0], "Set_Card_Hue(2,12)");
  d->bar(rec::kQualityContrast)->setValue(222);
  d->card_box()->setCurrentIndex(0);
  // The unsaved 111 survives the trip to card 2 and back, because edits live in the shared table
  // and not in the bars.
  EXPECT_EQ(d->bar(rec::kQualityContrast)->value(), 111);
  d->ok_button()->click();
  finish(d);
  // Loaded into an empty table, so both contrasts are the registry's and not the ones in memory.
  rec::CardPictureTable back{};
  rec::LoadCardPictureSettings(back);
  EXPECT_EQ(back[1].day.contrast, 111);
  EXPECT_EQ(back[2].day.contrast, 222);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(QualityDialogTest, FailedSaveShowsAMessageAndKeepsTheDialog) {
  QualityDialog* d = open();
  d->bar(rec::kQualityContrast)->setValue(111);
  // The registry's folder becomes a file: no key can be written.
  const auto reg = root_->path() / "registry";
  // The folder must be gone before a file can take its name. The stream below is a temporary,
  // closed at the end of its statement, so the file is in place before the save is tried.
  std::filesystem::remove_all(reg);
  { std::ofstream(reg) << "x"; }
  // Tries the save directly first: where it succeeds in spite of the blocked folder, the failure
  // cannot be produced and the test is skipped.
  if (rec::SaveCardPictureSettings(pictures)) GTEST_SKIP() << "registry writes cannot be made to fail here";
  d->ok_button()->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(rec::ui::quality_dialog(), d);
  d->cancel_button()->click();
  finish(d);
}

TEST_F(QualityDialogTest, WithoutCardsTheBarsStayDisabled) {
  // Has to come before opening, as SetUp announced two cards and the dialog fills its card list
  // from the services.
  services.cards = {};
  QualityDialog* d = open();
  EXPECT_EQ(d->card_box()->count(), 0);
  EXPECT_FALSE(d->bar(rec::kQualityBrightness)->isEnabled());
  QTest::mouseClick(d->temp_button(0), Qt::LeftButton);
  d->toggle()->click();
  // Neither the fixed set nor the day/night toggle may reach the card calls when no card is
  // chosen.
  EXPECT_TRUE(calls().empty());
  d->close();
  finish(d);
}

}  // namespace
