// Every text of the administration program's windows shows whole in the font
// the program uses: the main window, the user dialog, the address-limit
// window in both its modes (the IP octet and MAC pair boxes show their
// content whole) and the bandwidth window, over a site with users and lists.
#include "accessdesk/tests/desk_fixture.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/process_events.h"
#include "platform/qt/testing/text_fit.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

using namespace desktest;

namespace {

struct AccessdeskWholeText : ::testing::Test {
  QApplication& app = vqltest::qt_app();
  vqltest::TempRoot root;
  Boxes boxes;
  NetworkLookup lookup{1, 100};  // a port nobody answers on

  void SetUp() override {
    UserAdmin a;
    a.Load();
    a.channels.set_all();
    a.AddUser({"guard", "gate", "30", false});
    a.AddUser({"manager", "office", "0", true});
    a.flags.use_password = true;
    a.flags.limit_ip = true;
    a.Save(nullptr);
    AddressLists lists;
    lists.Load();
    lists.ip[1].entries = {"192.168.101.200", "192.168.1.21"};
    lists.ip[1].flag = 1;
    lists.mac[1].entries = {"00-1C-42-9A-0B-7E"};
    lists.mac[1].flag = 1;
    lists.Save(nullptr);
    BandwidthTable bw;
    bw.Load();
    bw.limits[1] = 256;
    bw.quality[2] = true;
    bw.Save(nullptr);
  }
  static void show(QWidget& w) {
    w.show();
    plat::qt::process_events_for(50);
  }
};

TEST_F(AccessdeskWholeText, MainWindowShowsEveryTextWhole) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  show(form);
  EXPECT_EQ(vqltest::text_fit_report(&form), "");
}

TEST_F(AccessdeskWholeText, UserDialogShowsEveryTextWhole) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  UserFields f;
  form.admin().BeginEdit("guard", &f);
  form.UserForm->Prepare(&form.admin().channels, true, f);
  show(*form.UserForm);
  EXPECT_EQ(vqltest::text_fit_report(form.UserForm), "");
}

TEST_F(AccessdeskWholeText, AddressLimitWindowShowsEveryTextWholeInBothModes) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  for (ListMode mode : {ListMode::Ip, ListMode::Mac}) {
    form.LimitVisitedForm->Prepare(mode);
    show(*form.LimitVisitedForm);
    // The widest content the address boxes take.
    form.LimitVisitedForm->IPAddr_zkIP->SetOctets({192, 168, 100, 200});
    for (int i = 1; i <= 6; ++i) form.LimitVisitedForm->MacAddr_zkMAC->SetMAC(i, "DB");
    EXPECT_EQ(vqltest::text_fit_report(form.LimitVisitedForm), "") << (mode == ListMode::Ip ? "IP" : "MAC");
    form.LimitVisitedForm->hide();
  }
}

TEST_F(AccessdeskWholeText, AddressFinderShowsEveryTextWhole) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  TGetMacForm* finder = form.LimitVisitedForm->finder;
  finder->Prepare();
  show(*finder);
  finder->InputIpAddrzkIP->SetOctets({192, 168, 100, 200});
  for (int i = 1; i <= 6; ++i) finder->FindResultzkMAC->SetMAC(i, "DB");
  EXPECT_EQ(vqltest::text_fit_report(finder), "");
}

TEST_F(AccessdeskWholeText, BandwidthWindowShowsEveryTextWhole) {
  TAccessdeskForm form({"accessdesk"}, lookup);
  form.NetBreadthForm->Prepare();
  show(*form.NetBreadthForm);
  EXPECT_EQ(vqltest::text_fit_report(form.NetBreadthForm), "");
}

}  // namespace
