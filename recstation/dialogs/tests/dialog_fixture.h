// A private root, the offscreen Qt application, the stand-in capture-card
// library behind the recorder's guarded calls, the recorder's texts, and the
// services the dialogs take. (Each test program has one source file that
// includes this header.)
#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/msgbox.h"
#include "platform/qt/testing/offscreen_app.h"
#include "platform/testing/temp_root.h"
#include "recstation/app/dialog_services.h"
#include "recstation/state/journal.h"
#include "recstation/state/resource_module.h"
#include "recstation/tests/fake_cardlink_fixture.h"

namespace rectest {

// The lines of a call log.
inline std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

class DialogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    vqltest::qt_app();
    root_ = std::make_unique<vqltest::TempRoot>();
    ASSERT_TRUE(plat::create_directories("C:\\Vql-Video"));
    const auto dat = plat::host_path("C:\\Vql-Video\\Vql.Dat");
    ASSERT_TRUE(dat);
    std::filesystem::copy_file(RECSTATION_VQLDAT, *dat);
    ASSERT_TRUE(rec::resource_module().LoadResourceModule());
    card.load();
    services.calls = card.calls.get();
    services.config = &config;
    services.states = &states;
    services.journal = &journal;
    services.current_operator = [this] { return operator_name; };
    services.current_rights = [this] { return rights; };
    plat::set_message_box_answerer([this](std::string_view text, std::string_view, unsigned) {
      boxes.emplace_back(text);
      return plat::IDOK;
    });
  }
  void TearDown() override {
    plat::set_message_box_answerer({});
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    card.unload();
    root_.reset();
  }

  // Journal lines written so far (UTF-8 texts of the current journal).
  std::string journal_text() {
    const auto bytes = plat::read_file(journal.CurrentJournalFile(), 64u << 20);
    return bytes ? *bytes : std::string();
  }

  std::unique_ptr<vqltest::TempRoot> root_;
  FakeCardlink card;
  rec::ConfigStore config;
  rec::ChannelRecordStates states;
  rec::Journal journal{rec::OperateJournalIndex{}};
  rec::RecorderServices services;
  std::string operator_name = "SUPER";
  uint32_t rights = 0xFFFFFFFF;
  std::vector<std::string> boxes;
};

}  // namespace rectest
