// CMainFrame: the main window. Menu, toolbar and status bar come from the
// tables of main_frame_resources; the form view fills the client area. It
// hears device changes, and while a long operation runs it takes no commands
// and holds a close request back until the operation has ended.
#pragma once

#include "cd_audio.h"
#include "device_change.h"
#include "frame_device_change.h"
#include "main_frame_resources.h"

#include <QMainWindow>

#include <functional>
#include <map>

class QAction;
class QLabel;
class QToolBar;

namespace qv70 {

class Form;
class FormWidget;

class CMainFrame final : public QMainWindow, public DeviceChangeSink {
public:
    using CommandHandler = std::function<void()>;

    // `view` is the form that fills the frame; `cd` the drive asked on media
    // changes.
    CMainFrame(Form& view, CdAudioDevice& cd);
    ~CMainFrame() override;

    // Who carries out a command (the document takes the File commands, the
    // application the About command). Without a handler a command does nothing.
    void SetCommandHandler(FrameCommand command, CommandHandler handler);
    // The handler of the sample-folder choice after a media change.
    void SetSelectSampleFolder(std::function<void()> select) { m_selectSampleFolder = std::move(select); }
    // Runs a command as the menu would; false when it was not run (a long
    // operation is under way, or the command is disabled).
    bool OnCommand(FrameCommand command);

    bool OnDeviceChange(const DeviceChange& change) override;
    // The frame's share of the idle pass: held-back device changes and close.
    void OnIdle();

    QAction* Action(FrameCommand command) const;
    QToolBar* ToolBar() const { return m_toolBar; }
    FormWidget* View() const { return m_view; }
    QLabel* StatusPaneLabel(StatusPane pane) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateStatusBar();
    void PlaceOnScreen();
    void RouteEditCommand(FrameCommand command);

    FormWidget* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    std::map<FrameCommand, QAction*> m_actions;
    std::map<FrameCommand, CommandHandler> m_handlers;
    std::map<StatusPane, QLabel*> m_panes;
    std::function<void()> m_selectSampleFolder;
    FrameDeviceChange m_deviceChange;
    bool m_closePending = false;
};

} // namespace qv70
