/*
 * Implements the UiPort interface with real Qt windows: message boxes, file and folder dialogs,
 * progress and message windows, forms as dialogs, modeless sessions and the override cursor. Every
 * dialog gets its parent from OwnerWindow, which tries a named form's window, then the innermost
 * form ShowForm has up, then the main window. ShowForm keeps its form on m_formsShown while the
 * dialog runs, so a message box raised from inside that form belongs to it. Answers map to Qt
 * standard buttons and back through one table.
 */
#include "qt_ui_port.h"

#include "dlg_find_cancel.h"
#include "file_filter.h"
#include "form_dialog.h"
#include "form_widget.h"
#include "message_wnd_body.h"
#include "program_exit.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <array>

namespace qv70 {

namespace {

// Caption used when a MessageBoxRequest leaves its caption empty.
constexpr const char* kProgramName = "QV70man";

struct AnswerButton {
    Answer answer;
    QMessageBox::StandardButton button;
};
// One table serves both directions: ButtonOf turns an Answer into the Qt button to add, and
// AnswerOf turns the value exec returns back into an Answer.
constexpr std::array<AnswerButton, 7> kAnswerButtons{{
    {Answer::Ok, QMessageBox::Ok},
    {Answer::Cancel, QMessageBox::Cancel},
    {Answer::Yes, QMessageBox::Yes},
    {Answer::No, QMessageBox::No},
    {Answer::Abort, QMessageBox::Abort},
    {Answer::Retry, QMessageBox::Retry},
    {Answer::Ignore, QMessageBox::Ignore},
}};

// Linear search; NoButton only for an Answer outside the table, and all seven Answer values are in
// it.
QMessageBox::StandardButton ButtonOf(Answer answer) {
    for (const AnswerButton& entry : kAnswerButtons)
        if (entry.answer == answer)
            return entry.button;
    return QMessageBox::NoButton;
}

// exec returns the clicked standard button, so a match in the table is the user's choice.
// Otherwise the box was closed without a button, and the answer is Cancel if offered, else No,
// else the first button. For example, YesNo gives No, YesNoCancel gives Cancel and Ok gives Ok.
Answer AnswerOf(int button, MessageButtons buttons) {
    for (const AnswerButton& entry : kAnswerButtons)
        if (entry.button == button)
            return entry.answer;
    // Closed without a button (the program ends): the refusing answer.
    const auto answers = AnswersOf(buttons);
    for (Answer refusal : {Answer::Cancel, Answer::No})
        for (Answer offered : answers)
            if (offered == refusal)
                return refusal;
    // front() is never reached on an empty span, because AnswersOf returns a non-empty set in
    // every case, including its fallback.
    return answers.front();
}

// Indexed by MessageIcon's declared order (None, Information, Question, Warning, Stop), so Stop
// shows Critical; adding or reordering a MessageIcon value needs the same change here.
QMessageBox::Icon IconOf(MessageIcon icon) {
    static constexpr std::array<QMessageBox::Icon, 5> kIcons{QMessageBox::NoIcon, QMessageBox::Information,
                                                             QMessageBox::Question, QMessageBox::Warning,
                                                             QMessageBox::Critical};
    return kIcons[static_cast<std::size_t>(icon)];
}

// Example: "*.WAV" gives "*.WAV *.wav". A pattern without letters, such as "*", has equal cases
// and stays as one copy.
QString BothCases(const std::string& pattern) {
    const QString text = QString::fromStdString(pattern);
    const QString upper = text.toUpper();
    const QString lower = text.toLower();
    return upper == lower ? text : upper + " " + lower;
}

} // namespace

// Builds one "label (patterns)" entry for each filter ParseFileFilter returns and joins them with
// ";;", Qt's separator between filters. "*.*" becomes "*" so that names without an extension also
// match. Example: label L with pattern "*.WAV" gives "L (*.WAV *.wav)".
QString QtFileFilter(const std::string& filter) {
    QStringList entries;
    for (const FileFilter& f : ParseFileFilter(filter)) {
        QStringList patterns;
        for (const std::string& pattern : f.patterns)
            patterns << (pattern == "*.*" ? QString("*") : BothCases(pattern));
        entries << QString::fromStdString(f.label) + " (" + patterns.join(' ') + ")";
    }
    return entries.join(";;");
}

// The form's window is used only when a form is known and WindowOf finds a window for it.
// Otherwise the main window is used; the QPointer turns null if that widget is destroyed, and the
// dialog then has no parent.
QWidget* QtUiPort::OwnerWindow(const Form* owner) const {
    if (owner == nullptr && !m_formsShown.empty())
        owner = m_formsShown.back();
    if (QWidget* window = FormWidget::WindowOf(owner); owner != nullptr && window != nullptr)
        return window;
    return m_mainWindow;
}

// The box starts with no buttons and gets the request's set added in AnswersOf order. A default
// button is set only when the request names one.
Answer QtUiPort::MessageBox(const MessageBoxRequest& request) {
    QMessageBox box(IconOf(request.icon), request.caption.empty() ? kProgramName : request.caption.c_str(),
                    QString::fromStdString(request.text), QMessageBox::NoButton, OwnerWindow(nullptr));
    for (Answer answer : AnswersOf(request.buttons))
        box.addButton(ButtonOf(answer));
    if (request.defaultAnswer)
        box.setDefaultButton(ButtonOf(*request.defaultAnswer));
    return AnswerOf(box.exec(), request.buttons);
}

// Shared by OpenFile and SaveFile. Saving uses AcceptSave with AnyFile so a new name can be typed;
// opening requires an existing file. Returns nullopt when the dialog is cancelled or selects
// nothing, otherwise the first selected file.
std::optional<std::filesystem::path> QtUiPort::RunFileDialog(const FileDialogRequest& request, bool save) {
    QFileDialog dialog(OwnerWindow(nullptr), QString::fromStdString(request.title));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // The option is the inverse of overwritePrompt: Qt asks before replacing a file only when the
    // request wants it.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setNameFilter(QtFileFilter(request.filter));
    dialog.setDefaultSuffix(QString::fromStdString(request.defaultExt));
    if (!request.startFolder.empty())
        dialog.setDirectory(QString::fromStdString(request.startFolder.string()));
    // A pattern as the preset name ("*.WAV") only filters; a real name is offered.
    if (request.fileName.find_first_of("*?") == std::string::npos)
        dialog.selectFile(QString::fromStdString(request.fileName));
    // The isEmpty check guards front() below even on an accepted dialog.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

std::optional<std::filesystem::path> QtUiPort::OpenFile(const FileDialogRequest& request) {
    return RunFileDialog(request, false);
}

std::optional<std::filesystem::path> QtUiPort::SaveFile(const FileDialogRequest& request) {
    const auto chosen = RunFileDialog(request, true);
    if (!chosen)
        return chosen;
    // Same post-processing as ScriptedUiPort::SaveFile, so tests and real dialogs give the same
    // path for the same choice.
    return ApplyDefaultExtension(*chosen, request.defaultExt);
}

std::optional<std::filesystem::path> QtUiPort::BrowseFolder(const FolderRequest& request) {
    // getExistingDirectory returns an empty string when cancelled, which becomes nullopt below.
    const QString folder = QFileDialog::getExistingDirectory(
        OwnerWindow(nullptr), QString::fromStdString(request.title),
        QString::fromStdString(request.startFolder.string()), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return std::nullopt;
    return std::filesystem::path(folder.toStdString());
}

std::unique_ptr<ProgressWindow> QtUiPort::OpenProgress(const Form* owner) {
    // The caller owns the window; it sits over the resolved owner until the returned object is
    // destroyed.
    return std::make_unique<CDlgFindCancel>(OwnerWindow(owner));
}

std::unique_ptr<MessageWindow> QtUiPort::CreateMessageWindow(const Form* owner) {
    return std::make_unique<MessageWindowHolder>(OwnerWindow(owner));
}

int QtUiPort::ShowForm(Form& form, FormMode mode, const Form* owner) {
    // The owner is resolved before the push, so a form given no owner is placed under the previous
    // form, not under itself.
    QWidget* ownerWindow = OwnerWindow(owner);
    m_formsShown.push_back(&form);
    // The guard's destructor pops the form even if RunFormDialog throws, so the stack stays in
    // step with how the dialogs are nested.
    struct Shown {
        std::vector<const Form*>& forms;
        ~Shown() { forms.pop_back(); }
    } shown{m_formsShown};
    return RunFormDialog(
        form, mode == FormMode::Modal ? FormDialogMode::Modal : FormDialogMode::ModelessUntilClosed,
        ownerWindow);
}

namespace {

// The ModelessFormWindow member shows the form for the session's life. Each WaitStep handles
// waiting events once, without blocking, then reports whether the form has ended or the program is
// exiting.
class QtModelessSession final : public ModelessSession {
public:
    QtModelessSession(Form& form, QWidget* owner) : m_form(form), m_window(form, owner) {}
    bool WaitStep() override {
        QCoreApplication::processEvents();
        return m_form.Ended() || ProgramExit::Requested();
    }

private:
    Form& m_form;
    // Declared after m_form and so built after it, from the same form.
    ModelessFormWindow m_window;
};

} // namespace

std::unique_ptr<ModelessSession> QtUiPort::OpenModeless(Form& form, const Form* owner) {
    return std::make_unique<QtModelessSession>(form, OwnerWindow(owner));
}

// Events are not processed once exit is requested. The flag is read again afterwards because a
// handled event may have requested exit.
bool QtUiPort::PumpMessages() {
    if (!ProgramExit::Requested())
        QCoreApplication::processEvents();
    return !ProgramExit::Requested();
}

void QtUiPort::BeginWaitCursor() {
    // Qt override cursors stack, so each Begin needs exactly one End; the WaitCursor guard pairs
    // them.
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtUiPort::EndWaitCursor() {
    QApplication::restoreOverrideCursor();
}

} // namespace qv70
