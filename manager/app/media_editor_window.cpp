#include "media_editor_window.h"

#include "device_library.h"
#include "dialog_units.h"
#include "form_widget.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTimer>

namespace qv70 {

namespace {

// The window's size follows the details state: the compact window shows the
// always-shown controls only.
void FitWindow(CSmartmediaEdit& editor) {
    QWidget* window = FormWidget::WindowOf(&editor);
    auto* body = window ? window->findChild<FormWidget*>() : nullptr;
    if (!body)
        return;
    const DialogSize size = editor.DetailsShown() ? kSmFullSize : kSmCompactSize;
    const QSize pixels = DialogUnits(body->font()).ToPixels(size.width, size.height);
    body->setMinimumSize(pixels);
    body->resize(pixels);
    window->setFixedSize(pixels);
}

// The dump's columns line up only in a fixed-pitch font, and a line only
// reads as one when it is not wrapped.
void UseFixedPitchDump(CSmartmediaEdit& editor) {
    QWidget* window = FormWidget::WindowOf(&editor);
    auto* body = window ? window->findChild<FormWidget*>() : nullptr;
    auto* dump = body ? qobject_cast<QPlainTextEdit*>(body->WidgetFor(kSmDump)) : nullptr;
    if (!dump)
        return;
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(font.pointSizeF() * 0.85);
    dump->setFont(font);
    dump->setLineWrapMode(QPlainTextEdit::NoWrap);
}

} // namespace

void MediaEditorWindow::Show(const Form* owner) {
    SmartmediaEditSetting setting;
    setting.unit = &m_unit;
    setting.mediaKind = m_mediaKind;
    setting.testModeUnlocked = [this] { return m_testModeUnlocked; };
    setting.programFolder = ProgramFolder().value_or(std::string());
    setting.repaint = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    CSmartmediaEdit editor(setting, m_memory);
    const int token = editor.Controls().Subscribe([&editor](int id, ControlField field) {
        if (id == kSmDetails && field == ControlField::Text)
            FitWindow(editor);
    });
    // Once the window is up: its size and the dump's font.
    QTimer::singleShot(0, [&editor] {
        FitWindow(editor);
        UseFixedPitchDump(editor);
    });
    m_unit.ui->ShowForm(editor, FormMode::ModelessUntilClosed, owner);
    editor.Controls().Unsubscribe(token);
}

} // namespace qv70
