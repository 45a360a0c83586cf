#include "dlg_find_cancel.h"

#include "dialog_units.h"
#include "program_exit.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace qv70 {

namespace {
constexpr int kTemplateWidth = 187; // dialog units
constexpr int kTemplateHeight = 87;
} // namespace

CDlgFindCancel::CDlgFindCancel(QWidget* owner) : QDialog(nullptr) {
    setWindowTitle("Sonorelay");
    m_status = new QLabel(this);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_cancelButton = new QPushButton("Cancel", this);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { OnCancelCommand(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_bar);
    layout->addStretch();
    layout->addLayout(buttons);
    setFixedSize(DialogUnits(font()).ToPixels(kTemplateWidth, kTemplateHeight));

    QWidget* under = owner != nullptr ? owner->window() : nullptr;
    m_disabled.Disable(under);
    if (under != nullptr) {
        move(under->geometry().center() - rect().center());
        create();
        if (under->windowHandle() != nullptr)
            windowHandle()->setTransientParent(under->windowHandle());
    }
    show();
}

CDlgFindCancel::~CDlgFindCancel() {
    m_disabled.Restore();
    hide();
}

void CDlgFindCancel::SetStatusText(const std::string& text) {
    m_status->setText(QString::fromStdString(text));
}

void CDlgFindCancel::SetRange(int lower, int upper) {
    m_bar->setRange(lower, upper);
}

void CDlgFindCancel::SetPos(int pos) {
    m_bar->setValue(pos);
}

void CDlgFindCancel::EnableCancel(bool enabled) {
    m_cancel.AllowCancel(enabled);
    m_cancelButton->setEnabled(m_cancel.ButtonEnabled());
}

bool CDlgFindCancel::PumpAndCheckCancelled() {
    // Once the program is ending, the quit must reach the main loop: stop
    // pumping and let the operation finish without it.
    if (!m_cancel.Cancelled() && !ProgramExit::Requested())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    return m_cancel.Cancelled();
}

void CDlgFindCancel::reject() {
    OnCancelCommand();
}

void CDlgFindCancel::closeEvent(QCloseEvent* event) {
    event->ignore(); // the dialog stays until the operation ends
    OnCancelCommand();
}

void CDlgFindCancel::OnCancelCommand() {
    // Ignored while the operation forbids cancelling (a format the unit is
    // still doing): Escape and the close box must not get round the button.
    if (m_cancel.RequestCancel())
        m_cancelButton->setEnabled(false);
}

} // namespace qv70
