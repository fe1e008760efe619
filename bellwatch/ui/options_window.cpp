#include "bellwatch/ui/options_window.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/files.h"
#include "platform/windows_path.h"
#include "platform/msgbox.h"
#include "platform/sound.h"

namespace bellwatch::ui {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& t) { return t.toStdString(); }

// A file the dialog chose, as the Windows path the options keep: a file on
// one of the site's drives becomes "X:\...". A file elsewhere on the host has
// no Windows path, so the receiver could not find it when an alarm sounds:
// nullopt.
std::optional<std::string> windows_path_of(const QString& host) {
  return plat::windows_path_of_host(std::filesystem::path(host.toStdString()));
}

// Why a WAV file lying at `shown` cannot be played by the alarm.
std::string outside_drives(const std::string& shown) {
  return shown + "\nlies outside the drives of this site (" + plat::vql_root().string() +
         "): the alarm could not play it. Choose a WAV file on one of the drives.";
}

// A WAV file typed into the edit, checked as Browse checks a chosen one: its
// Windows path as the options keep it ("" for none), or nullopt with the
// reason in `why`. A full Windows path must lie on the site's drives where it
// leads (a link out of them does not count); a host path is taken when it
// lies on them, as Browse takes it; a path without a drive is refused, since
// the alarm could not tell where to look.
std::optional<std::string> typed_sound_file(const std::string& typed, std::string& why) {
  if (typed.empty()) return std::string();
  if (typed[0] == '/') {
    if (auto win = windows_path_of(q(typed))) return win;
    why = outside_drives(typed);
    return std::nullopt;
  }
  const bool full = typed.size() >= 3 && std::isalpha(static_cast<unsigned char>(typed[0])) && typed[1] == ':' &&
                    (typed[2] == '\\' || typed[2] == '/');
  if (!full) {
    if (typed.size() >= 2 && (typed[0] == '\\' || typed[0] == '/') && (typed[1] == '\\' || typed[1] == '/')) {
      why = outside_drives(typed);  // a share of another computer
    } else {
      why = typed + "\nis not the full path of a file on one of the drives of this site (such as "
                    "C:\\Sounds\\Bell.wav): the alarm could not find it.";
    }
    return std::nullopt;
  }
  const auto host = plat::host_path(typed);
  const auto win = plat::full_path(typed);
  if (!host || !win) {
    why = typed + "\nis not a valid file name: the alarm could not find it.";
    return std::nullopt;
  }
  if (!windows_path_of(q(host->string()))) {
    why = outside_drives(typed);
    return std::nullopt;
  }
  return win;
}

// The most an alarm sound may be, and the bytes read to find its format.
constexpr uint64_t kMaxSoundFileBytes = uint64_t(64) << 20;
constexpr size_t kSoundHeadBytes = 64 * 1024;

// The sound file `win` (typed as `typed`) when the alarm can play it, or
// nullopt with the reason in `why`.
std::optional<std::string> playable(const std::string& win, const std::string& typed, std::string& why) {
  if (!plat::file_exists(win)) {
    why = typed + (plat::directory_exists(win) ? "\nis a folder, not a WAV file: the alarm could not play it."
                                               : "\ndoes not exist: the alarm could not find it.");
    return std::nullopt;
  }
  // Only the header is read to check it: a sound file of any size answers at
  // once, and one larger than an alarm sound needs is refused before the
  // alarm would read it whole.
  const auto size = plat::file_size(win);
  if (size && *size > kMaxSoundFileBytes) {
    why = typed + "\nis larger than " + std::to_string(kMaxSoundFileBytes >> 20) +
          " MB, more than an alarm sound holds: the alarm could not play it.";
    return std::nullopt;
  }
  std::string head(kSoundHeadBytes, '\0');
  auto f = plat::File::open(win, plat::File::Mode::Read);
  const int64_t n = f ? f->read(head.data(), head.size()) : -1;
  if (!size || n < 0 || !plat::parse_wav_header(std::string_view(head).substr(0, size_t(n)), *size)) {
    why = typed + "\nis not a PCM WAV file: the alarm could not play it.";
    return std::nullopt;
  }
  return win;
}

}  // namespace

OptionsWindow::OptionsWindow(AlarmReceiver& r, QWidget* main_window)
    : QDialog(main_window), receiver_(r), main_(main_window) {
  setWindowTitle("Alarm Recive Option");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* v = new QVBoxLayout(this);

  auto* link = new QGroupBox("Auto Connect", this);
  auto* lv = new QVBoxLayout(link);
  auto_connect_ = new QRadioButton("Enable Auto Connect", link);
  only_show_ = new QRadioButton("Only Show Alarm", link);
  lv->addWidget(auto_connect_);
  lv->addWidget(only_show_);
  v->addWidget(link);

  auto* sound = new QGroupBox("Alarm Promoting", this);
  auto* sv = new QVBoxLayout(sound);
  auto* radios = new QHBoxLayout();
  beep_ = new QRadioButton("De.De", sound);
  speech_ = new QRadioButton("Speech Promoting", sound);
  radios->addWidget(beep_);
  radios->addWidget(speech_);
  sv->addLayout(radios);
  auto* file = new QHBoxLayout();
  promoting_ = new QLabel("Promoting:", sound);
  wav_ = new QLineEdit(sound);
  browse_ = new QPushButton("...", sound);
  browse_->setFixedWidth(28);
  file->addWidget(promoting_);
  file->addWidget(wav_, 1);
  file->addWidget(browse_);
  sv->addLayout(file);
  v->addWidget(sound);

  auto* fwd = new QHBoxLayout();
  blocking_ = new QCheckBox("Blocking", this);
  send_wins_ = new QLineEdit(this);
  fwd->addWidget(blocking_);
  fwd->addWidget(send_wins_, 1);
  v->addLayout(fwd);

  auto* buttons = new QHBoxLayout();
  ok_ = new QPushButton("Ok", this);
  cancel_ = new QPushButton("Cancel", this);
  ok_->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  v->addLayout(buttons);
  setFixedSize(340, sizeHint().height());

  connect(beep_, &QRadioButton::clicked, this, [this] { sound_choice_changed(); });
  connect(speech_, &QRadioButton::clicked, this, [this] { sound_choice_changed(); });
  connect(browse_, &QPushButton::clicked, this, [this] { browse(); });
  connect(ok_, &QPushButton::clicked, this, [this] { ok(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void OptionsWindow::showEvent(QShowEvent* e) {
  if (main_) {
    move(main_->x() + main_->width() / 2 - width() / 2, main_->y() + main_->height() / 2 - height() / 2);
  }
  AlarmOptions o = receiver_.options();
  const bool wave_out = plat::wave_out_devices() > 0;
  if (!wave_out) {
    o.Play_Alarm_Audio = false;
    receiver_.set_options(o);
  }
  speech_->setEnabled(wave_out);
  auto_connect_->setChecked(o.Auto_Link);
  only_show_->setChecked(!o.Auto_Link);
  speech_->setChecked(o.Play_Alarm_Audio);
  beep_->setChecked(!o.Play_Alarm_Audio);
  wav_->setText(q(o.Alarm_Audio_File));
  blocking_->setChecked(o.CAN_SEND);
  send_wins_->setText(q(o.SEND_WINS));
  sound_choice_changed();
  QDialog::showEvent(e);
}

void OptionsWindow::sound_choice_changed() {
  const bool on = speech_->isChecked();
  wav_->setEnabled(on);
  browse_->setEnabled(on);
  promoting_->setEnabled(on);
}

void OptionsWindow::browse() {
  // The dialog opens on the site's drives, where the file must lie.
  const QString f = QFileDialog::getOpenFileName(this, QString(), q(plat::vql_root().string()), "WAV File (*.Wav *.wav)");
  if (f.isEmpty()) return;
  if (const auto win = windows_path_of(f)) {
    wav_->setText(q(*win));
    return;
  }
  plat::message_box(outside_drives(s(f)), s(windowTitle()), plat::MB_OK | plat::MB_ICONWARNING);
}

void OptionsWindow::ok() {
  AlarmOptions o;
  o.Auto_Link = auto_connect_->isChecked();
  o.Play_Alarm_Audio = speech_->isChecked();
  o.Alarm_Audio_File = s(wav_->text());
  o.CAN_SEND = blocking_->isChecked();
  o.SEND_WINS = s(send_wins_->text());
  // The file is checked when it is to sound; the window stays open for the
  // user to mend it.
  if (o.Play_Alarm_Audio) {
    std::string why;
    auto file = typed_sound_file(o.Alarm_Audio_File, why);
    // The file must be there and be a WAV file the alarm can play, or the
    // alarm would beep instead.
    if (file && !file->empty()) file = playable(*file, o.Alarm_Audio_File, why);
    if (!file) {
      plat::message_box(why, s(windowTitle()), plat::MB_OK | plat::MB_ICONWARNING);
      wav_->setFocus();
      return;
    }
    o.Alarm_Audio_File = *file;
  }
  if (const auto why = SaveAlarmOptions(o)) {
    // Nothing is taken: the user may mend the cause and try again, or cancel.
    plat::message_box("The options could not be saved to " + option_file_path() + ": " + *why + ".",
                      s(windowTitle()), plat::MB_OK | plat::MB_ICONWARNING);
    return;
  }
  receiver_.set_options(o);
  receiver_.options_written();
  accept();
}

}  // namespace bellwatch::ui
