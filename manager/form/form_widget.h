// FormWidget: the thin Qt layer of a form. It builds one widget per entry of
// the form's control table, places it from its dialog units, follows every
// change of the table, and turns what the user does to the widgets into the
// form's events. The form stays the only owner of the state.
#pragma once

#include "dialog_units.h"
#include "form.h"

#include <QIcon>
#include <QWidget>

#include <map>
#include <string>

namespace qv70 {

class FormWidget : public QWidget {
public:
    explicit FormWidget(Form& form, QWidget* parent = nullptr);
    ~FormWidget() override;

    Form& GetForm() { return m_form; }
    // The widget of a control, or nullptr.
    QWidget* WidgetFor(int id) const;
    // The window showing a form, or nullptr when the form is not shown.
    static QWidget* WindowOf(const Form* form);
    // Images the Picture controls name ("program-icon").
    static void RegisterImage(const std::string& name, const QIcon& icon);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* CreateWidget(const Control& control);
    void Apply(int id, ControlField field);
    void ApplyAll(int id);
    void FitCaption(QWidget* widget, const Control& control);
    // A user action on a widget: run the form's event, then bring the widget
    // back in step with the table (the form may have refused or changed it).
    template <typename Action>
    void FromUser(int id, Action action);

    Form& m_form;
    DialogUnits m_units;
    std::map<int, QWidget*> m_widgets;
    int m_token = 0;
    bool m_applying = false;
};

} // namespace qv70
