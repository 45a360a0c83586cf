// Resource 128 of the main frame as data: the menu, the accelerators, the
// toolbar buttons and the status-bar panes. The Qt frame builds itself from
// these tables.
#pragma once

#include <span>

namespace qv70 {

// The frame's commands.
enum class FrameCommand {
    None, // separator
    FileNew,
    FileOpen,
    FileSave,
    FileSaveAs,
    AppExit,
    EditUndo,
    EditCut,
    EditCopy,
    EditPaste,
    ViewToolbar,
    ViewStatusBar,
    AppAbout,
    NextPane,
    PrevPane,
};

struct MenuItem {
    const char* text; // nullptr: separator
    FrameCommand command;
};

struct Menu {
    const char* title;
    std::span<const MenuItem> items;
};

// Key names as Qt's portable key-sequence text ("Ctrl+N").
struct Accelerator {
    const char* keys;
    FrameCommand command;
};

// The toolbar's buttons, in order; FrameCommand::None is a separator.
std::span<const FrameCommand> ToolbarButtons();
std::span<const Menu> MainMenu();
std::span<const Accelerator> Accelerators();

enum class StatusPane { Message, CapsLock, NumLock, ScrollLock };
struct StatusPaneText {
    StatusPane pane;
    const char* text;
};
std::span<const StatusPaneText> StatusPanes();

// The status text shown when nothing else is.
inline constexpr const char* kIdleMessage = "Ready";

} // namespace qv70
