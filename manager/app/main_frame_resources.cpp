/*
 * Holds the frame's constant tables and hands them out as spans over static arrays, so the views
 * stay valid for the whole run. Menu texts carry a tab before the shortcut and a trailing "(&X)"
 * mnemonic, which the frame splits apart. A nullptr text and a C::None entry both stand for a
 * separator.
 */
#include "main_frame_resources.h"

#include <array>

namespace qv70 {

namespace {

using C = FrameCommand;

// Each array's size must match its entries: a larger size leaves value-initialized entries, whose
// nullptr text or None command reads as a separator.
constexpr std::array<MenuItem, 6> kFileMenu{{
    {"New\tCtrl+N(&N)", C::FileNew},
    {"Open\tCtrl+O(&O)", C::FileOpen},
    {"Save\tCtrl+S(&S)", C::FileSave},
    {"Save As(&A)...", C::FileSaveAs},
    {nullptr, C::None},
    {"Exit(&X)", C::AppExit},
}};
constexpr std::array<MenuItem, 5> kEditMenu{{
    {"Undo\tCtrl+Z(&U)", C::EditUndo},
    {nullptr, C::None},
    {"Cut\tCtrl+X(&T)", C::EditCut},
    {"Copy\tCtrl+C(&C)", C::EditCopy},
    {"Paste\tCtrl+V(&P)", C::EditPaste},
}};
constexpr std::array<MenuItem, 2> kViewMenu{{
    {"Toolbar(&T)", C::ViewToolbar},
    {"Status bar(&S)", C::ViewStatusBar},
}};
constexpr std::array<MenuItem, 1> kHelpMenu{{
    {"Version Informaition (QV70man)(&A)...", C::AppAbout},
}};

constexpr std::array<Menu, 4> kMenus{{
    {"File(&F)", kFileMenu},
    {"Edit(&E)", kEditMenu},
    {"View(&V)", kViewMenu},
    {"Help(&H)", kHelpMenu},
}};

// One command may have several keys; the frame joins them into one shortcut list. The keys written
// in menu texts are only shown, and these entries make the shortcuts.
constexpr std::array<Accelerator, 13> kAccelerators{{
    {"Ctrl+N", C::FileNew},
    {"Ctrl+O", C::FileOpen},
    {"Ctrl+S", C::FileSave},
    {"Ctrl+Z", C::EditUndo},
    {"Alt+Backspace", C::EditUndo},
    {"Ctrl+X", C::EditCut},
    {"Shift+Del", C::EditCut},
    {"Ctrl+C", C::EditCopy},
    {"Ctrl+Ins", C::EditCopy},
    {"Ctrl+V", C::EditPaste},
    {"Shift+Ins", C::EditPaste},
    {"F6", C::NextPane},
    {"Shift+F6", C::PrevPane},
}};

constexpr std::array<FrameCommand, 9> kToolbar{
    C::FileNew,  C::FileOpen,  C::FileSave, C::None,     C::EditCut,
    C::EditCopy, C::EditPaste, C::None,     C::AppAbout,
};

// The Message text becomes the starting status message; the other three become dimmed lock-key
// labels.
constexpr std::array<StatusPaneText, 4> kStatusPanes{{
    {StatusPane::Message, kIdleMessage},
    {StatusPane::CapsLock, "CAP"},
    {StatusPane::NumLock, "NUM"},
    {StatusPane::ScrollLock, "SCRL"},
}};

} // namespace

std::span<const FrameCommand> ToolbarButtons() {
    return kToolbar;
}
std::span<const Menu> MainMenu() {
    return kMenus;
}
std::span<const Accelerator> Accelerators() {
    return kAccelerators;
}
std::span<const StatusPaneText> StatusPanes() {
    return kStatusPanes;
}

} // namespace qv70
