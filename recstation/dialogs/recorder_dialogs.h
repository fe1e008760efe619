// The recorder's dialogs and forms in Qt Widgets, over the plain logic of
// recstation/app: the picture quality dialog, the motion and mask dialogs of
// a camera, the volume dialog, the utility form, the journal viewer and the
// app bar. The main window calls the Open... entry points from its buttons
// and pane clicks; each returns the dialog (existing or new), which frees
// itself when closed. Controls carry their form names as object names
// ("LumaSild", "CardComb", "ListBox_Log", ...).
#pragma once
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "recstation/app/app_bar.h"
#include "recstation/app/dialog_services.h"

class QMenu;

namespace rec::ui {

class QualityDialog;
class MotionDialog;
class MaskDialog;
class VolumeDialog;
class UtilityForm;
class JournalViewer;
class AppBar;

// The quality buttons: created when none exists, shown non-modally, journal
// text 125. The operator's RightQuality is checked by the caller (the main
// window's button is enabled by it; the app bar checks it itself).
QualityDialog* OpenQualityDialog(const RecorderServices& services, QWidget* parent = nullptr);
QualityDialog* quality_dialog();  // the open one, or nullptr

// A right click on a shown camera's pane: the camera's dialog, created on
// first use (the motion dialog writes journal text 123 then), shown
// non-modally.
MotionDialog* OpenMotionDialog(const RecorderServices& services, int camera, QWidget* parent = nullptr);
MaskDialog* OpenMaskDialog(const RecorderServices& services, int camera, QWidget* parent = nullptr);
MotionDialog* motion_dialog(int camera);
MaskDialog* mask_dialog(int camera);

// The volume buttons: created when none exists, centred over parent.
VolumeDialog* OpenVolumeDialog(const RecorderServices& services, QWidget* parent = nullptr);
VolumeDialog* volume_dialog();

// The journal button: created when none exists, shown.
JournalViewer* OpenJournalViewer(const RecorderServices& services, QWidget* parent = nullptr);
JournalViewer* journal_viewer();

// The utility form lives for the whole run; the utility button writes
// journal text 93 and shows it modally (ShowUtilityForm does both). It is a
// window of its own, centred over the recorder's window `over` (the caller
// owns it): a modal dialog of the recorder's window would be raised by the
// window manager together with that window whenever it is clicked, and the
// recorder's window would then cover the programs the form started.
UtilityForm* CreateUtilityForm(const RecorderServices& services, QWidget* over = nullptr);
int ShowUtilityForm(UtilityForm* form);

// The app bar, created once at start, visible at (0, 0) with height 0.
AppBar* CreateAppBar(const RecorderServices& services);

}  // namespace rec::ui
