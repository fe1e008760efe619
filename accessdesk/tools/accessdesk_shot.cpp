// Writes the administration program's windows to PNG files: the main window,
// the user dialog, the address-limit window (in both modes) and the bandwidth
// window, over a few users and lists written first into $VQL_ROOT's registry.
//   accessdesk-shot <out folder>
#include <QApplication>
#include <QDir>
#include <cstdio>

#include "platform/text.h"

#include "accessdesk/ui/forms.h"
#include "platform/qt/message_pump.h"
#include "platform/qt/process_events.h"
#include "platform/program_start.h"

namespace {

// The window is shown and its events are run for a while before the picture is taken, so that
// pending layout and painting are done. The path is printed whether or not the save worked; the
// return value tells which.
bool grab(QWidget& w, const QString& file) {
  w.show();
  plat::qt::process_events_for(200);
  const bool ok = w.grab().save(file, "PNG");
  std::printf("%s\n", file.toLocal8Bit().constData());
  return ok;
}

// AddUser is given no channel marks, so they are set on a.channels before each call: guard is
// added with all of them set, manager after audio 5 to 128 was cleared.
void write_example_site() {
  using namespace accessdesk;
  UserAdmin a;
  a.Load();
  a.channels.set_all();
  a.AddUser({"guard", "gate", "30", false});
  for (int c = 5; c <= 128; ++c) a.channels.audio[size_t(c)] = 0;
  a.AddUser({"manager", "office", "0", true});
  a.flags.use_password = true;
  a.flags.limit_ip = true;
  a.Save(nullptr);
  AddressLists lists;
  lists.Load();
  lists.ip[1].entries = {"192.168.1.20", "192.168.1.21"};
  lists.ip[1].flag = 1;
  lists.ip[3].entries = {"10.0.0.7"};
  lists.ip[3].flag = 1;
  lists.mac[1].entries = {"00-1C-42-9A-0B-7E", "00-1A-2B-3C-4D-5E"};
  lists.mac[1].flag = 1;
  lists.Save(nullptr);
  BandwidthTable bw;
  bw.Load();
  bw.limits[1] = 256;
  bw.limits[2] = 64;
  bw.quality[2] = true;
  bw.Save(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out folder>\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  plat::qt::MessagePump pump;
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  // Must come before the form is built: its constructor loads the users and flags, so anything
  // written later would be missing from the first picture.
  write_example_site();
  accessdesk::NetworkLookup lookup;
  accessdesk::ui::TAccessdeskForm form({"accessdesk"}, lookup);
  bool ok = grab(form, out + "/accessdesk-main.png");

  auto& admin = form.admin();
  accessdesk::UserFields f;
  // The steps of edit_user, but with no exec, which would wait here until somebody closed the
  // dialog.
  admin.BeginEdit("guard", &f);
  form.UserForm->setWindowTitle(QString::fromStdString(plat::text(21)));
  form.UserForm->Prepare(&admin.channels, true, f);
  // The grab stands left of the && so that it still runs after an earlier picture failed; the
  // other way round it would be skipped.
  ok = grab(*form.UserForm, out + "/accessdesk-user.png") && ok;
  form.UserForm->hide();

  form.LimitVisitedForm->Prepare(accessdesk::ListMode::Ip);
  ok = grab(*form.LimitVisitedForm, out + "/accessdesk-limitation.png") && ok;
  form.LimitVisitedForm->hide();
  // MAC mode, an address in the field.
  form.LimitVisitedForm->Prepare(accessdesk::ListMode::Mac);
  const char* pairs[] = {"00", "1C", "42", "9A", "0B", "7F"};
  // SetMAC counts the pairs from 1, the array from 0.
  for (int i = 1; i <= 6; ++i) form.LimitVisitedForm->MacAddr_zkMAC->SetMAC(i, pairs[i - 1]);
  ok = grab(*form.LimitVisitedForm, out + "/accessdesk-limitation-mac.png") && ok;
  form.LimitVisitedForm->hide();

  form.NetBreadthForm->Prepare();
  ok = grab(*form.NetBreadthForm, out + "/accessdesk-bandwidth.png") && ok;
  return ok ? 0 : 1;
}
