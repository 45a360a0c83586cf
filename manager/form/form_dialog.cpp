#include "form_dialog.h"

#include "form_widget.h"
#include "window_disabler.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QVBoxLayout>

namespace qv70 {

namespace {

// The dialog window around a FormWidget. Escape and the close box are the
// form's cancel command; the window goes when the form ends.
class FormDialog final : public QDialog {
public:
    FormDialog(Form& form, QWidget* parent) : QDialog(parent), m_form(form) {
        form.Open();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_body = new FormWidget(form, this);
        layout->addWidget(m_body);
        setWindowTitle(QString::fromStdString(form.Title()));
        m_token = form.Controls().Subscribe([this](int id, ControlField field) {
            if (id != kFormSelf)
                return;
            if (field == ControlField::Title)
                setWindowTitle(QString::fromStdString(m_form.Title()));
            if (field == ControlField::Ended)
                done(m_form.Result());
        });
    }
    ~FormDialog() override { m_form.Controls().Unsubscribe(m_token); }

    void reject() override {
        if (!m_form.Ended())
            m_form.Cancel();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        reject();
    }

private:
    Form& m_form;
    FormWidget* m_body = nullptr;
    int m_token = 0;
};

} // namespace

int RunFormDialog(Form& form, FormDialogMode mode, QWidget* owner) {
    form.Open();
    if (form.Ended()) // ended while opening: nothing to show
        return form.Result();
    if (mode == FormDialogMode::Modal) {
        FormDialog dialog(form, owner);
        dialog.exec();
        return form.Ended() ? form.Result() : 0;
    }
    // Modeless: a window of its own (a child window would be disabled with
    // its owner), kept above the owner.
    FormDialog dialog(form, nullptr);
    WindowDisabler disabler(owner);
    QEventLoop wait;
    QObject::connect(&dialog, &QDialog::finished, &wait, &QEventLoop::quit);
    dialog.show();
    if (!form.Ended())
        wait.exec(); // also ends when the program exits
    dialog.hide();
    return form.Ended() ? form.Result() : 0;
}

struct ModelessFormWindow::Parts {
    Parts(Form& form, QWidget* owner) : dialog(form, nullptr), disabler(owner) {}
    FormDialog dialog;
    WindowDisabler disabler;
};

ModelessFormWindow::ModelessFormWindow(Form& form, QWidget* owner)
    : m_parts(std::make_unique<Parts>(form, owner)) {
    m_parts->dialog.show();
}

ModelessFormWindow::~ModelessFormWindow() {
    m_parts->dialog.hide();
}

} // namespace qv70
