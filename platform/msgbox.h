// Message boxes (MessageBox-like). A GUI program shows them through the
// backend its Qt adaptor installs (platform/qt/msgbox_qt.h); without one, or
// when the backend cannot show it, the box is logged (a line on stderr and the
// optional log hook) and answered with its default button. Tests inject the
// answer. Texts and captions are UTF-8.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Buttons (the low four bits of the flags).
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
// Yes, No, No to All, Yes to All (the dialog-box form that asks the same
// question for a run of items).
constexpr unsigned MB_YESNOTOALL = 0x8;
// Yes, No and All (All: yes, and for every later item of the run without
// asking again).
constexpr unsigned MB_YESNOALL = 0x9;
constexpr unsigned MB_TYPEMASK = 0xF;

// Icons.
constexpr unsigned MB_ICONHAND = 0x10;
constexpr unsigned MB_ICONERROR = MB_ICONHAND;
constexpr unsigned MB_ICONSTOP = MB_ICONHAND;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONEXCLAMATION = 0x30;
constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr unsigned MB_ICONASTERISK = 0x40;
constexpr unsigned MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr unsigned MB_ICONMASK = 0xF0;

// Default button (the first unless said otherwise; one beyond the box's
// buttons falls back to the first).
constexpr unsigned MB_DEFBUTTON1 = 0x000;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;
constexpr unsigned MB_DEFBUTTON4 = 0x300;
constexpr unsigned MB_DEFMASK = 0xF00;

// Modality and placement: accepted, all boxes here are modal to the program.
constexpr unsigned MB_APPLMODAL = 0x0000;
constexpr unsigned MB_SYSTEMMODAL = 0x1000;
constexpr unsigned MB_TASKMODAL = 0x2000;
constexpr unsigned MB_SETFOREGROUND = 0x10000;
constexpr unsigned MB_TOPMOST = 0x40000;

// Results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
constexpr int IDNOTOALL = 9;
constexpr int IDYESTOALL = 10;
constexpr int IDALL = 12;

// Shows the box and returns the button chosen.
int message_box(std::string_view text, std::string_view caption, unsigned flags = MB_OK);
// The same with text and caption taken from the program's string table
// (plat::text); a number without a text gives an empty string.
int message_box_by_number(int text_no, int caption_no, unsigned flags = MB_OK);

// What a box of these flags offers, in order, and its default answer.
std::vector<int> message_box_buttons(unsigned flags);
int message_box_default(unsigned flags);
// "OK", "Cancel", "Yes", ... for a result.
std::string_view message_box_button_name(int id);

using MessageBoxFn = std::function<int(std::string_view text, std::string_view caption,
                                       unsigned flags)>;
// Tests: answers every box instead of showing it (empty function: no more).
// The box is still logged. An answer the box does not offer is replaced by
// its default button.
void set_message_box_answerer(MessageBoxFn fn);
// GUI adaptor: shows a box and returns the button, or 0 when it cannot show
// one now (no application running); the box is then answered headless.
void set_message_box_backend(MessageBoxFn fn);
// Receives every box's log line (also written to stderr).
void set_message_box_log(std::function<void(const std::string& line)> fn);

}  // namespace plat
