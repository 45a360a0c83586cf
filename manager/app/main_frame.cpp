/*
 * Builds the Qt main window from the resource tables and carries out its commands. CreateActions
 * makes one QAction per menu item, plus the two pane actions, and gives them their accelerator
 * keys. CreateMenus and CreateToolBar then take those actions from m_actions, so they must run
 * after it. Every action calls OnCommand, which tries a registered handler first, then the
 * built-in exit, view toggles and edit routing to the focused text control. Device changes and the
 * idle pass go to the FrameDeviceChange member, and closeEvent puts a close off while a long
 * operation runs.
 */
#include "main_frame.h"

#include "form.h"
#include "form_widget.h"
#include "long_operation.h"
#include "main_frame_rules.h"
#include "program_exit.h"
#include "toolbar_icons.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

namespace qv70 {

namespace {

bool IsEditCommand(FrameCommand command) {
    return command == FrameCommand::EditUndo || command == FrameCommand::EditCut ||
           command == FrameCommand::EditCopy || command == FrameCommand::EditPaste;
}

// The edit commands as each kind of edit control carries them out.
template <typename Edit>
void RunEdit(Edit* edit, FrameCommand command) {
    switch (command) {
    case FrameCommand::EditUndo:
        edit->undo();
        break;
    case FrameCommand::EditCut:
        edit->cut();
        break;
    case FrameCommand::EditCopy:
        edit->copy();
        break;
    case FrameCommand::EditPaste:
        edit->paste();
        break;
    default:
        break;
    }
}

// "New\tCtrl+N(&N)": Qt draws the shortcut column itself from the action's
// keys, so the label is the part before the tab with the mnemonic kept.
QString MenuLabel(const char* text) {
    const QString full = QString::fromUtf8(text);
    // "New\tCtrl+N(&N)" becomes "New(&N)"; "Save As(&A)..." has no tab and is returned whole.
    const qsizetype tab = full.indexOf('\t');
    if (tab < 0)
        return full;
    const qsizetype mnemonic = full.indexOf("(&", tab);
    return full.left(tab) + (mnemonic < 0 ? QString() : full.mid(mnemonic));
}

// The tool tip: the label without its mnemonic and dots.
QString ToolTipOf(const QString& label) {
    QString tip = label;
    // "Save As(&A)..." is cut to "Save As" at the mnemonic; for a label whose dots follow the
    // mnemonic, the dots go with the cut.
    const qsizetype mnemonic = tip.indexOf("(&");
    if (mnemonic >= 0)
        tip.truncate(mnemonic);
    return tip.remove("...").trimmed();
}

} // namespace

// The lambda reads m_selectSampleFolder at call time, so a handler set later through
// SetSelectSampleFolder is still used.
CMainFrame::CMainFrame(Form& view, CdAudioDevice& cd)
    : m_deviceChange(cd, [this] {
          if (m_selectSampleFolder)
              m_selectSampleFolder();
      }) {
    setWindowIcon(ProgramIcon());
    view.Open();
    m_view = new FormWidget(view, this);
    setCentralWidget(m_view);
    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    PlaceOnScreen();
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::CreateActions() {
    for (const Menu& menu : MainMenu()) {
        for (const MenuItem& item : menu.items) {
            // Separators get no action; CreateMenus adds a menu separator for them.
            if (item.text == nullptr)
                continue;
            auto* action = new QAction(ToolbarIcon(item.command), MenuLabel(item.text), this);
            action->setToolTip(ToolTipOf(action->text()));
            const FrameCommand command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
            m_actions[command] = action;
        }
    }
    // The pane commands appear in no menu; adding their actions to the window lets their shortcuts
    // work there.
    for (FrameCommand pane : {FrameCommand::NextPane, FrameCommand::PrevPane}) {
        auto* action = new QAction(this);
        connect(action, &QAction::triggered, this, [this, pane] { OnCommand(pane); });
        addAction(action);
        m_actions[pane] = action;
    }
    // Keys are gathered per command first because setShortcuts replaces any earlier list: EditUndo
    // gets both Ctrl+Z and Alt+Backspace.
    std::map<FrameCommand, QList<QKeySequence>> keys;
    for (const Accelerator& accelerator : Accelerators())
        keys[accelerator.command] << QKeySequence(QString::fromUtf8(accelerator.keys));
    for (const auto& [command, sequences] : keys)
        m_actions[command]->setShortcuts(sequences);
    // Both start checked because the toolbar and the status bar start visible.
    for (FrameCommand toggle : {FrameCommand::ViewToolbar, FrameCommand::ViewStatusBar}) {
        m_actions[toggle]->setCheckable(true);
        m_actions[toggle]->setChecked(true);
    }
}

void CMainFrame::CreateMenus() {
    for (const Menu& menu : MainMenu()) {
        QMenu* qmenu = menuBar()->addMenu(MenuLabel(menu.title));
        for (const MenuItem& item : menu.items) {
            if (item.text == nullptr)
                qmenu->addSeparator();
            else
                qmenu->addAction(m_actions[item.command]);
        }
    }
}

void CMainFrame::CreateToolBar() {
    m_toolBar = addToolBar("Standard");
    m_toolBar->setObjectName("Standard");
    m_toolBar->setIconSize(QSize(16, 15));
    m_toolBar->setMovable(true); // gripper, docks on any side
    m_toolBar->setAllowedAreas(Qt::AllToolBarAreas);
    for (FrameCommand command : ToolbarButtons()) {
        if (command == FrameCommand::None)
            m_toolBar->addSeparator();
        else
            m_toolBar->addAction(m_actions[command]);
    }
    // Keeps the View menu's check in step when the toolbar is shown or hidden other than through
    // the command.
    connect(m_toolBar, &QToolBar::visibilityChanged, m_actions[FrameCommand::ViewToolbar],
            &QAction::setChecked);
}

void CMainFrame::CreateStatusBar() {
    for (const StatusPaneText& pane : StatusPanes()) {
        // The Message pane gets no label, so StatusPaneLabel returns null for it.
        if (pane.pane == StatusPane::Message) {
            statusBar()->showMessage(pane.text);
            continue;
        }
        // The lock-key states cannot be read portably: the indicators show
        // their names dimmed, as the platform shows a key that is off.
        auto* label = new QLabel(pane.text, this);
        label->setEnabled(false);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        statusBar()->addPermanentWidget(label);
        m_panes[pane.pane] = label;
    }
}

void CMainFrame::PlaceOnScreen() {
    const QScreen* screen = QApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The whole screen geometry is used: a 1920x1080 screen at (1920, 0) places the frame at
    // (2016, 54), 1728x972.
    const QRect available = screen->geometry();
    const FrameRect rect = MainFrameRect(available.width(), available.height());
    setGeometry(available.x() + rect.x, available.y() + rect.y, rect.width, rect.height);
}

void CMainFrame::SetCommandHandler(FrameCommand command, CommandHandler handler) {
    m_handlers[command] = std::move(handler);
}

bool CMainFrame::OnCommand(FrameCommand command) {
    // The cancel checks of a long operation let messages through; a second
    // action must not start in the middle of the first.
    if (LongOperation::Running() || !isEnabled())
        return false;
    // A handler that is registered but empty falls through to the built-in handling.
    if (const auto it = m_handlers.find(command); it != m_handlers.end() && it->second) {
        it->second();
        return true;
    }
    switch (command) {
    case FrameCommand::AppExit:
        close();
        break;
    case FrameCommand::ViewToolbar:
        // Reading the visibility back after the toggle keeps the check mark on the toolbar's
        // actual state.
        m_toolBar->setVisible(!m_toolBar->isVisible());
        m_actions[command]->setChecked(m_toolBar->isVisible());
        break;
    case FrameCommand::ViewStatusBar:
        statusBar()->setVisible(!statusBar()->isVisible());
        m_actions[command]->setChecked(statusBar()->isVisible());
        break;
    default:
        // Commands with no handler and no built-in case, such as the pane commands, do nothing but
        // still return true.
        if (IsEditCommand(command))
            RouteEditCommand(command);
        break;
    }
    return true;
}

void CMainFrame::RouteEditCommand(FrameCommand command) {
    QWidget* focus = QApplication::focusWidget();
    // For an editable combo box the edit goes to its line edit, the control that holds the text.
    if (auto* combo = qobject_cast<QComboBox*>(focus); combo && combo->lineEdit())
        focus = combo->lineEdit();
    // With focus on any other widget, or on none, the edit command is dropped.
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        RunEdit(line, command);
    else if (auto* text = qobject_cast<QPlainTextEdit*>(focus))
        RunEdit(text, command);
}

bool CMainFrame::OnDeviceChange(const DeviceChange& change) {
    return m_deviceChange.OnDeviceChange(change);
}

void CMainFrame::OnIdle() {
    m_deviceChange.OnIdle();
    // close() enters closeEvent again, which now accepts because no long operation runs.
    if (m_closePending && !LongOperation::Running()) {
        m_closePending = false;
        close();
    }
}

QAction* CMainFrame::Action(FrameCommand command) const {
    const auto it = m_actions.find(command);
    return it == m_actions.end() ? nullptr : it->second;
}

QLabel* CMainFrame::StatusPaneLabel(StatusPane pane) const {
    const auto it = m_panes.find(pane);
    return it == m_panes.end() ? nullptr : it->second;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (LongOperation::Running()) {
        // Closing now would pull the window from under the operation; the
        // close is carried out at the next idle pass after it ended.
        m_closePending = true;
        event->ignore();
        return;
    }
    // Exit is requested only for a close that is accepted.
    ProgramExit::Request();
    event->accept();
}

} // namespace qv70
