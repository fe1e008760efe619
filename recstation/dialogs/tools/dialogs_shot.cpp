// Shows each of the recorder's dialogs with sample settings and journals and
// writes each window to a PNG file in the given folder.
//   recstation-dialogs-shot <out-folder>
// Needs a display (tools/screenshot-recstation-dialogs runs it under Xvfb)
// and a throw-away $VQL_ROOT to work in. No capture card is reached.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/text.h"
#include "recstation/dialogs/app_bar_form.h"
#include "recstation/dialogs/journal_viewer_form.h"
#include "recstation/dialogs/motion_mask_dialogs.h"
#include "recstation/dialogs/quality_dialog.h"
#include "recstation/dialogs/login_forms.h"
#include "recstation/dialogs/recorder_dialogs.h"
#include "recstation/dialogs/volume_utility_forms.h"
#include "recstation/state/journal.h"
#include "recstation/state/resource_module.h"
#include "platform/program_start.h"

// Sets up the files and services first, then opens the windows, and takes the pictures from a
// timer once the event loop runs. Returns 2 without a folder argument, 1 if a picture could not be
// written and 0 otherwise.
int main(int argc, char** argv) {
  plat::start_program();
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out-folder>\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  plat::create_directories("C:\\Vql-Video");
  // The data file is put in place before the resource module is loaded below. A copy error goes
  // into ec instead of being thrown, so the run goes on without the file.
  if (const auto dat = plat::host_path("C:\\Vql-Video\\Vql.Dat")) {
    std::error_code ec;
    std::filesystem::copy_file(RECSTATION_VQLDAT, *dat, std::filesystem::copy_options::overwrite_existing, ec);
  }
  rec::resource_module().LoadResourceModule();

  rec::Configuration c;
  c.cameras[1].Card = 1;
  c.cameras[1].Channel = 1;
  c.cameras[1].CameraTitle = "Front gate";
  c.cameras[1].Active = true;
  c.cameras[1].MotionDetectionEnable = true;
  c.cameras[1].Sensitivity = 60;
  c.cameras[1].MaskColor = 0x0000FF;
  rec::ConfigStore config(c);
  rec::ChannelRecordStates states;
  rec::CardPictureTable pictures{};
  pictures[1].QualityNightOpen = true;
  pictures[1].temp_present[1] = true;
  rec::Journal journal;
  rec::RecorderServices s;
  // The services hold plain pointers to locals of main. Those live until app.exec() returns, so
  // they outlast the timer that grabs the dialogs.
  s.config = &config;
  s.states = &states;
  s.pictures = &pictures;
  s.journal = &journal;
  s.cards.count = 2;
  s.cards.present[1] = s.cards.present[2] = true;
  s.current_operator = [] { return std::string("SUPER"); };
  s.current_rights = [] { return 0xFFFFFFFFu; };

  // A few journal lines of today.
  const plat::LocalTime now = plat::local_time();
  plat::create_directories(rec::JournalDir());
  std::string lines;
  // Hour, operator and text number of a line; the lines run from 8:15 to 12:15. Only the first
  // entry has to name std::tuple, because the type of the whole list is deduced from it.
  for (const auto& [h, who, text] : {std::tuple{8, "SUPER", 81}, {9, "SUPER", 118}, {10, "OPERATOR", 125},
                                     {11, "SUPER", 123}, {12, "SUPER", 93}}) {
    plat::LocalTime t = now;
    t.hour = h;
    t.minute = 15;
    lines += rec::FormatJournalLine(t, who, rec::format_text_number(rec::TextByNumber(text), 1));
  }
  plat::replace_file_atomic(rec::OperateJournalPath(1, ".drv"), lines);
  plat::LocalTime today = now;
  rec::OperateJournalIndex idx;
  idx.LastFile = 1;
  idx.StartTime[1] = rec::date_only(today);
  idx.EndTime[1] = rec::date_only(today);
  // The viewer reads the index from VqlSystem.ini.
  {
    // File 1 starts and ends on the same day, so the single journal written above covers today.
    // The ini file has to be in place before OpenJournalViewer is called.
    std::string ini = "[Operate]\r\nLastFile=1\r\nStartTime_1=" + rec::format_ini_date(today) +
                      "\r\nEndTime_1=" + rec::format_ini_date(today) + "\r\n";
    plat::replace_file_atomic(rec::kVqlSystemIni, ini);
  }

  // Windows with their file names, in the order they are written out. The pointers are used again
  // in the timer, so none of these windows may be closed or deleted before it fires.
  std::vector<std::pair<QWidget*, QString>> shots;
  shots.emplace_back(rec::ui::OpenQualityDialog(s), "quality.png");
  shots.emplace_back(rec::ui::OpenMotionDialog(s, 1), "motion.png");
  shots.emplace_back(rec::ui::OpenMaskDialog(s, 1), "mask.png");
  shots.emplace_back(rec::ui::OpenVolumeDialog(s), "volume.png");
  auto* utility = rec::ui::CreateUtilityForm(s);
  utility->show();
  shots.emplace_back(utility, "utility.png");
  shots.emplace_back(rec::ui::OpenJournalViewer(s), "journal.png");
  auto* bar = rec::ui::CreateAppBar(s);
  bar->resize(bar->width(), 22);  // it is created with height 0
  // Pressed by hand so that the picture also shows what a button that is down looks like.
  bar->button(rec::AppBarCommand::Select)->SetDown(true);
  shots.emplace_back(bar, "appbar.png");
  auto* login = new rec::ui::LoginDialog();
  login->password_edit()->setText("secret");
  login->show();
  shots.emplace_back(login, "login.png");
  auto* pass = new rec::ui::PasswordDialog();
  pass->entry()->setText("secret");
  pass->show();
  shots.emplace_back(pass, "password.png");

  int failures = 0;
  // The delay counts from here, but the timer can fire only once app.exec() runs, which gives the
  // windows half a second to appear and paint. It fires once, and its captures by reference hold
  // because main is still inside exec().
  QTimer::singleShot(500, [&] {
    for (auto& [w, name] : shots) {
      const QString path = out + "/" + name;
      // A picture that cannot be saved is reported and counted, and the loop goes on, so one bad
      // file does not cost the others.
      if (!w->grab().save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        ++failures;
      } else {
        std::printf("%s\n", path.toLocal8Bit().constData());
      }
    }
    // Ends the event loop; the value given here is what app.exec() returns and so the program's
    // exit code.
    app.exit(failures == 0 ? 0 : 1);
  });
  return app.exec();
}
