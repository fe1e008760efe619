// The administration program's windows: the main window (users, password
// protection and the access-limit choice), the user dialog, the address-limit
// window, the bandwidth window and the address finder.
#pragma once
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <array>
#include <memory>
#include <vector>

#include "accessdesk/app/address_lists.h"
#include "accessdesk/app/mac_finder.h"
#include "accessdesk/app/user_admin.h"
#include "accessdesk/ui/zk_fields.h"

namespace accessdesk::ui {

// Four page buttons (1-32, 33-64, 65-96, 97-128), one down at a time.
class PageButtons : public QWidget {
  Q_OBJECT

 public:
  PageButtons(QWidget* parent, int button_width);
  int page() const { return page_; }
  void set_page(int p);
  QPushButton* button(int p) const { return buttons_[size_t(p - 1)]; }

 Q_SIGNALS:
  void page_chosen(int p);

 private:
  std::array<QPushButton*, 4> buttons_{};
  QButtonGroup group_;
  int page_ = 1;
};

// TGetMacForm: finds a network-card address by IP address or host name.
class TGetMacForm : public QDialog {
  Q_OBJECT

 public:
  TGetMacForm(AddressLookup& lookup, QWidget* parent = nullptr);
  // Clears the dialog as every opening does.
  void Prepare();
  int exec() override;

  QRadioButton* ChoiceIPAddrRadioButton;
  TzkIP* InputIpAddrzkIP;
  QRadioButton* ChoiceHostNameRadioButton;
  QLineEdit* InputHostNameEdit;
  QLabel* FindResultLabel;
  TzkMAC* FindResultzkMAC;
  QPushButton* FindButton;
  QPushButton* SureButton;
  QPushButton* CancelButton;
  QStatusBar* StatusBar1;

 private:
  void find();
  AddressLookup& lookup_;
};

// TUserForm: adds or edits one user.
class TUserForm : public QDialog {
  Q_OBJECT

 public:
  explicit TUserForm(QWidget* parent = nullptr);
  // Before each showing: the channel flags to edit and the mode.
  void Prepare(ChannelFlags* flags, bool edit_mode, const UserFields& fields);
  UserFields fields() const;
  int page() const { return pages_->page(); }

  QLineEdit* UserNameEdit;
  QLineEdit* PasswordEdit;
  QLineEdit* SurePasswordEdit;
  QLineEdit* LookTimeEdit;
  QTabWidget* PageControl1;
  std::array<QCheckBox*, 32> video_boxes{};
  std::array<QCheckBox*, 32> audio_boxes{};
  QCheckBox* RemoteOpenLockCheckBox;
  QPushButton* SureButton;
  QPushButton* CancelButton;
  PageButtons* pages_;

 private:
  void store_page();
  void show_page(int p);
  void accept_if_matching();
  // A name or password field refused a character code page 936 cannot hold.
  void refuse_outside_code_page();
  ChannelFlags* flags_ = nullptr;
  bool telling_ = false;  // the refusal's message is on its way or shown
  int shown_ = 1;  // the page the boxes show
};

// TLimitVisitedForm: the per-channel IP and MAC lists.
class TLimitVisitedForm : public QDialog {
  Q_OBJECT

 public:
  TLimitVisitedForm(AddressLookup& lookup, QWidget* parent = nullptr);
  // Loads from the registry and shows page 1 in the mode given.
  void Prepare(ListMode mode);
  const AddressLists& lists() const { return lists_; }
  ListMode mode() const { return mode_; }
  int selected_channel() const { return (pages_->page() - 1) * 32 + remembered_[mode_ == ListMode::Ip ? 0 : 1] + 1; }

  QListWidget* Channel_CheckListBox;
  QRadioButton* IPAddrRadioButton;
  QRadioButton* MacAddrRadioButton;
  QGroupBox* InputIPGroupBox;
  TzkIP* IPAddr_zkIP;
  TzkMAC* MacAddr_zkMAC;
  QLabel* AllocVisitedIPListLabel;
  QListWidget* IPAddr_ListBox;
  QPushButton* Append_Button;
  QPushButton* FindMacAddrButton;
  QPushButton* Delete_Button;
  QPushButton* AllSameButton;
  QPushButton* ClearAllButton;
  QPushButton* Sure_Button;
  QPushButton* Cancel_Button;
  PageButtons* pages_;
  TGetMacForm* finder;

 private:
  ChannelList& current() { return lists_.at(mode_, selected_channel()); }
  void show_items();
  void show_list();
  void show_mode();
  void item_chosen(int row);
  void item_ticked(QListWidgetItem* item);
  void set_mode(ListMode m);
  void add();
  void remove_selected();
  void find();
  void all_same();
  void clear_all();
  void save();

  AddressLists lists_;
  ListMode mode_ = ListMode::Ip;
  std::array<int, 2> remembered_{0, 0};
  bool filling_ = false;
};

// TNetBreadthForm: the bandwidth limit and picture-quality flag of each channel.
class TNetBreadthForm : public QDialog {
  Q_OBJECT

 public:
  explicit TNetBreadthForm(QWidget* parent = nullptr);
  void Prepare();
  const BandwidthTable& table() const { return table_; }

  struct Row {
    QCheckBox* limit;
    QCheckBox* quality;
    QComboBox* choice;
  };
  std::array<Row, 32> rows{};
  QPushButton* SureButton;
  QPushButton* CancelButton;
  PageButtons* pages_;

 private:
  void store_page(int p);
  void show_page(int p);
  void save();

  BandwidthTable table_;
  int shown_page_ = 1;
};

// TAccessdeskForm: the main window.
class TAccessdeskForm : public QDialog, public ProgramScreen {
  Q_OBJECT

 public:
  TAccessdeskForm(const std::vector<std::string>& args, AddressLookup& lookup, QWidget* parent = nullptr);
  ~TAccessdeskForm() override;
  bool created() const { return window_->hwnd() != 0; }
  plat::Hwnd hwnd() const { return window_->hwnd(); }
  UserAdmin& admin() { return admin_; }
  void wake() override;
  void close_requested() override;

  QLabel* UserNameLabel;
  QListWidget* UserListBox;
  QPushButton* NewUserButton;
  QPushButton* ReworkButton;
  QPushButton* DeleteButton;
  QPushButton* LimitVisitedButton;
  QPushButton* NetBreadthButton;
  QPushButton* SureButton;
  QPushButton* CancelButton;
  QCheckBox* PasswordProtectCheckBox;
  QGroupBox* GroupBox2;
  QRadioButton* NoneLimitRadioButton;
  QRadioButton* IPAddrRadioButton;
  QRadioButton* MacLimitRadioButton;

  TUserForm* UserForm;
  TLimitVisitedForm* LimitVisitedForm;
  TNetBreadthForm* NetBreadthForm;

 protected:
  void done(int r) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void show_users(const std::string& select);
  std::string selected_user() const;
  void new_user();
  void edit_user();
  void delete_user();
  void save();

  UserAdmin admin_;
  bool told_unreadable_ = false;
  std::unique_ptr<ProgramWindow> window_;
};

}  // namespace accessdesk::ui
