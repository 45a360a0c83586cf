/*
 * Builds one Qt widget for each control in a form's table, places it by converting the control's
 * dialog-unit rectangle with the widget's font, and keeps every widget in step with the table
 * through an observer. Widget signals from the user run the matching Form action through FromUser,
 * which then re-applies every field of that control, so the widget shows what the form's rules
 * left in the table. While table values are being applied, m_applying drops the widgets' own
 * change signals. A process-wide map from form to its shown widget lets other code find a form's
 * window.
 */
#include "form_widget.h"

#include "drawn_button.h"
#include "file_drop_edit.h"
#include "text_fit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv70 {

namespace {

// One entry per form: a newer FormWidget for the same form overwrites it, and a destructor removes
// the entry only while it still points to itself.
std::map<const Form*, FormWidget*>& ShownForms() {
    static std::map<const Form*, FormWidget*> forms;
    return forms;
}

// Bitmap buttons look their icon up once, in CreateWidget, so it must be registered before the
// form is shown; pictures look it up again on every text apply.
std::map<std::string, QIcon>& Images() {
    static std::map<std::string, QIcon> images;
    return images;
}

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

// Edit controls keep the platform's "\r\n" line breaks; Qt's widgets use "\n".
QString ToQtLines(const std::string& text) {
    // For example "a\r\nb" becomes "a\nb"; the multi-line edit's signal handler turns "\n" back
    // into "\r\n".
    return ToQt(text).replace("\r\n", "\n");
}

void SetItems(QWidget* widget, const Control& c) {
    // The list is replaced as a whole and its selection is lost, which is why Apply sets the value
    // again after the items.
    QStringList items;
    for (const std::string& item : c.items)
        items << ToQt(item);
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        combo->clear();
        combo->addItems(items);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        list->clear();
        list->addItems(items);
    } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
        // QTabBar has no clear(), so tab 0 is removed until none are left.
        while (tabs->count() > 0)
            tabs->removeTab(0);
        for (const QString& item : items)
            tabs->addTab(item);
    }
}

void SetValue(QWidget* widget, const Control& c) {
    // Only lists, tab strips and progress bars show a value here; a table value of -1 leaves a
    // list with no current entry.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        combo->setCurrentIndex(c.value);
    else if (auto* list = qobject_cast<QListWidget*>(widget))
        list->setCurrentRow(c.value);
    else if (auto* tabs = qobject_cast<QTabBar*>(widget))
        tabs->setCurrentIndex(c.value);
    else if (auto* bar = qobject_cast<QProgressBar*>(widget))
        bar->setValue(c.value);
}

void SetText(QWidget* widget, const Control& c) {
    // Push buttons, check boxes and radios all take this branch, since each is a QAbstractButton.
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // A bitmap button shows its picture; its caption is its tool tip's.
        if (c.look != ButtonLook::Bitmap)
            button->setText(ToQt(c.text));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setTitle(ToQt(c.text));
    else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        // Compared first so that re-applying the text the user just typed does not jump the cursor
        // back to the start.
        if (line->text() != ToQt(c.text)) {
            line->setText(ToQt(c.text));
            // Show a name that does not fit from its start, as the platform's
            // edit control does, not scrolled to its end.
            line->setCursorPosition(0);
        }
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
        // Same guard: setPlainText would replace the whole text and move the cursor while the user
        // types.
        if (edit->toPlainText() != ToQtLines(c.text))
            edit->setPlainText(ToQtLines(c.text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        // An unknown image name falls back to the style's information icon; the pixmap is scaled
        // to the label's current size, so the geometry must be set before the text is applied.
        const auto image = Images().find(c.text);
        if (c.kind == ControlKind::Picture)
            label->setPixmap((image != Images().end()
                                  ? image->second
                                  : QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation))
                                 .pixmap(label->size()));
        else
            label->setText(ToQt(c.text));
    }
}

void SetReadOnly(QWidget* widget, const Control& c) {
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        line->setReadOnly(c.readOnly);
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget))
        edit->setReadOnly(c.readOnly);
    else if (qobject_cast<QAbstractButton*>(widget) &&
             (c.kind == ControlKind::CheckBox || c.kind == ControlKind::Radio)) {
        // An indicator: the program sets it, a click or a key must not toggle it.
        widget->setAttribute(Qt::WA_TransparentForMouseEvents, c.readOnly);
        // NoFocus keeps keyboard toggling away as well; StrongFocus returns once read-only is
        // lifted.
        widget->setFocusPolicy(c.readOnly ? Qt::NoFocus : Qt::StrongFocus);
    }
}

// The height of a strip's tabs, measured with one tab: an empty strip has
// no height of its own yet.
int TabStripHeight(QTabBar& tabs) {
    if (tabs.count() > 0)
        return tabs.sizeHint().height();
    // The temporary tab is removed again, so the strip is still empty when its items are applied.
    tabs.addTab("X");
    const int height = tabs.sizeHint().height();
    tabs.removeTab(0);
    return height;
}

} // namespace

FormWidget::FormWidget(Form& form, QWidget* parent) : QWidget(parent), m_form(form), m_units(font()) {
    const DialogSize templateSize = form.Size();
    resize(m_units.ToPixels(templateSize.width, templateSize.height));
    // The designed size is also the minimum, so the window never shrinks below its template
    // layout.
    setMinimumSize(QWidget::size());
    for (const Control& control : form.Controls().All()) {
        QWidget* widget = CreateWidget(control);
        QRect geometry = m_units.ToPixels(control.rect);
        // A drop-down list's template height includes its open list; closed,
        // it is one line high. A tab strip shows its tabs only.
        if (control.kind == ControlKind::ComboBox)
            geometry.setHeight(widget->sizeHint().height());
        if (auto* tabs = qobject_cast<QTabBar*>(widget))
            geometry.setHeight(TabStripHeight(*tabs));
        if (control.kind == ControlKind::Button && control.look == ButtonLook::Bitmap)
            static_cast<QPushButton*>(widget)->setIconSize(geometry.size() - QSize(4, 4));
        if (!control.toolTip.empty())
            widget->setToolTip(ToQt(control.toolTip));
        widget->setGeometry(geometry);
        // Every control is watched so that focus entering it reaches the form (see eventFilter).
        widget->installEventFilter(this);
        // Stored before ApplyAll, which finds the widget through WidgetFor; otherwise the first
        // apply would do nothing.
        m_widgets[control.id] = widget;
        // No observer is subscribed yet, so the initial state is pushed field by field here.
        ApplyAll(control.id);
    }
    const int grown = WidenToFitTexts(form.Controls(), m_widgets);
    if (grown > 0) {
        // The amount WidenToFitTexts returns is added to the minimum width, and the window is
        // resized to the new minimum.
        setMinimumSize(minimumWidth() + grown, minimumHeight());
        resize(minimumSize());
    }
    // Group frames go behind the controls they hold.
    for (const Control& control : form.Controls().All())
        if (control.kind == ControlKind::Group)
            m_widgets[control.id]->lower();
    // Subscribed only once every widget exists, so no notice arrives for a control without a
    // widget.
    m_token = form.Controls().Subscribe([this](int id, ControlField field) { Apply(id, field); });
    ShownForms()[&form] = this;
}

FormWidget::~FormWidget() {
    // Unsubscribed first so that no later notice reaches a widget that is being destroyed.
    m_form.Controls().Unsubscribe(m_token);
    auto& shown = ShownForms();
    const auto it = shown.find(&m_form);
    if (it != shown.end() && it->second == this)
        shown.erase(it);
}

QWidget* FormWidget::WidgetFor(int id) const {
    const auto it = m_widgets.find(id);
    return it == m_widgets.end() ? nullptr : it->second;
}

QWidget* FormWidget::WindowOf(const Form* form) {
    const auto it = ShownForms().find(form);
    // The top-level window that holds the widget, such as its dialog, not the FormWidget itself.
    return it == ShownForms().end() ? nullptr : it->second->window();
}

void FormWidget::RegisterImage(const std::string& name, const QIcon& icon) {
    Images()[name] = icon;
}

template <typename Action>
void FormWidget::FromUser(int id, Action action) {
    // Signals that a widget emits while the table is being applied are not user actions; for
    // example setCurrentRow in SetValue emits currentRowChanged, which would otherwise call Select
    // again.
    if (m_applying)
        return;
    action();
    // The control is re-applied even when the form refused the action: a check box that Qt toggled
    // on a refused Click gets the table's unchanged state back.
    ApplyAll(id);
}

QWidget* FormWidget::CreateWidget(const Control& c) {
    const int id = c.id;
    switch (c.kind) {
    case ControlKind::Group:
        return new QGroupBox(this);
    case ControlKind::Button: {
        auto* button = c.look == ButtonLook::Drawn ? new DrawnButton(this) : new QPushButton(this);
        // A bitmap button is flat, so only its picture shows.
        if (c.look == ButtonLook::Bitmap) {
            const auto image = Images().find(c.image);
            if (image != Images().end())
                button->setIcon(image->second);
            button->setFlat(true);
        }
        // Only the default button is auto-default, so focusing another button does not make Enter
        // press that button.
        button->setDefault(c.isDefault);
        button->setAutoDefault(c.isDefault);
        connect(button, &QPushButton::clicked, this, [this, id] { FromUser(id, [&] { m_form.Click(id); }); });
        return button;
    }
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(this);
        connect(box, &QCheckBox::clicked, this, [this, id] { FromUser(id, [&] { m_form.Click(id); }); });
        return box;
    }
    case ControlKind::Radio: {
        auto* radio = new QRadioButton(this);
        // Every radio here has this widget as its parent, so Qt's own exclusivity would join all
        // groups into one.
        radio->setAutoExclusive(false); // the table's groups decide
        connect(radio, &QRadioButton::clicked, this, [this, id] { FromUser(id, [&] { m_form.Click(id); }); });
        return radio;
    }
    case ControlKind::Edit: {
        // Only edits that accept files take drops; the drag asks Form::CanDrop, and the drop goes
        // through FromUser like any other user action.
        auto* line = c.acceptsFiles ? new FileDropEdit(
                                          this, [this, id] { return m_form.CanDrop(id); },
                                          [this, id](const std::vector<std::string>& paths) {
                                              FromUser(id, [&] { m_form.Drop(id, paths); });
                                          })
                                    : new QLineEdit(this);
        // textEdited fires only for typing, not for setText, so program writes never come back as
        // Type.
        connect(line, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            FromUser(id, [&] { m_form.Type(id, text.toStdString()); });
        });
        connect(line, &QLineEdit::editingFinished, this,
                [this, id] { FromUser(id, [&] { m_form.Commit(id); }); });
        return line;
    }
    case ControlKind::MultiLineEdit: {
        auto* edit = new QPlainTextEdit(this);
        connect(edit, &QPlainTextEdit::textChanged, this, [this, id, edit] {
            // textChanged also fires for program changes, and the m_applying guard drops those;
            // the text goes to the table with "\r\n" breaks.
            FromUser(id, [&] { m_form.Type(id, edit->toPlainText().replace("\n", "\r\n").toStdString()); });
        });
        return edit;
    }
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(this);
        // activated reports only a choice made by the user, not setCurrentIndex.
        connect(combo, &QComboBox::activated, this,
                [this, id](int index) { FromUser(id, [&] { m_form.Select(id, index); }); });
        return combo;
    }
    case ControlKind::ListBox: {
        auto* list = new QListWidget(this);
        // currentRowChanged also fires on clear() and setCurrentRow; those come while applying and
        // are dropped.
        connect(list, &QListWidget::currentRowChanged, this,
                [this, id](int row) { FromUser(id, [&] { m_form.Select(id, row); }); });
        return list;
    }
    case ControlKind::Progress:
        return new QProgressBar(this);
    case ControlKind::Tab: {
        auto* tabs = new QTabBar(this);
        // Tabs of their text's width at the left, like the platform's strip.
        tabs->setExpanding(false);
        tabs->setDrawBase(false);
        connect(tabs, &QTabBar::tabBarClicked, this,
                [this, id](int index) { FromUser(id, [&] { m_form.Select(id, index); }); });
        return tabs;
    }
    case ControlKind::Spin: {
        auto* spin = new QWidget(this);
        auto* arrows = new QVBoxLayout(spin);
        arrows->setContentsMargins(0, 0, 0, 0);
        arrows->setSpacing(0);
        // Two stacked arrow buttons, each reporting its fixed step, +1 or -1, through Form::Step.
        for (const auto& [arrow, delta] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
            auto* button = new QToolButton(spin);
            button->setArrowType(arrow);
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            arrows->addWidget(button);
            connect(button, &QToolButton::clicked, this,
                    [this, id, delta = delta] { FromUser(id, [&] { m_form.Step(id, delta); }); });
        }
        return spin;
    }
    case ControlKind::Static:
    case ControlKind::Picture:
        break;
    }
    // Static texts and pictures both become labels; a picture's label shows the image named by its
    // text.
    return new QLabel(this);
}

// The layout was drawn for a narrower font: a caption wider than its box
// (a radio button's or a label's) grows to the right instead of being cut.
void FormWidget::FitCaption(QWidget* widget, const Control& c) {
    // Only radios, check boxes and static labels grow; every other control keeps its template
    // width.
    const bool caption = qobject_cast<QRadioButton*>(widget) != nullptr ||
                         qobject_cast<QCheckBox*>(widget) != nullptr ||
                         (c.kind == ControlKind::Static && qobject_cast<QLabel*>(widget) != nullptr);
    if (!caption)
        return;
    const int designed = m_units.ToPixels(c.rect).width();
    // The width is never less than the designed one, and the height is kept; the left edge stays,
    // so the caption grows to the right.
    widget->resize(std::max(designed, widget->sizeHint().width()), widget->height());
}

// The limit of a line before its text: setting a limit sets the text again.
void FormWidget::ApplyAll(int id) {
    // Items and Range come before Value so the value refers to the new list and fits the new
    // bounds; Visible comes last, after the widget is fully set.
    for (ControlField field :
         {ControlField::Items, ControlField::Range, ControlField::Value, ControlField::ReadOnly,
          ControlField::Text, ControlField::Checked, ControlField::Enabled, ControlField::Visible})
        Apply(id, field);
}

void FormWidget::Apply(int id, ControlField field) {
    if (id == kFormSelf) {
        // Only when the FormWidget is itself a top-level window; inside a dialog the dialog sets
        // its own title.
        if (field == ControlField::Title && isWindow())
            setWindowTitle(ToQt(m_form.Title()));
        return;
    }
    QWidget* widget = WidgetFor(id);
    if (widget == nullptr)
        return;
    const Control& c = m_form.Controls()[id];
    // The previous flag is restored at the end rather than cleared, so an Apply nested inside
    // another does not end the outer guard early.
    const bool wasApplying = m_applying;
    m_applying = true; // the widget's own change signals are not the user's
    switch (field) {
    case ControlField::Text:
        SetText(widget, c);
        FitCaption(widget, c);
        break;
    case ControlField::Visible:
        widget->setVisible(c.visible);
        break;
    case ControlField::Enabled:
        widget->setEnabled(c.enabled);
        break;
    case ControlField::Checked:
        // Only buttons take a checked state; on any other widget the field is ignored.
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            button->setChecked(c.checked);
        break;
    case ControlField::ReadOnly:
        SetReadOnly(widget, c);
        // Setting the limit sets the text again, cursor at its end: only on a change.
        if (auto* line = qobject_cast<QLineEdit*>(widget);
            line && c.maxLength > 0 && line->maxLength() != c.maxLength)
            line->setMaxLength(c.maxLength);
        break;
    case ControlField::Value:
        SetValue(widget, c);
        break;
    case ControlField::Range:
        if (auto* bar = qobject_cast<QProgressBar*>(widget))
            bar->setRange(c.lower, c.upper);
        break;
    case ControlField::Items:
        SetItems(widget, c);
        // Replacing the items drops the widget's selection, so the table's value is set again.
        SetValue(widget, c);
        break;
    case ControlField::Title:
    case ControlField::Ended:
        break;
    }
    m_applying = wasApplying;
}

bool FormWidget::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        // A focus-in on a widget that is not in the map does nothing; the event is always passed
        // on, never consumed.
        for (const auto& [id, widget] : m_widgets)
            if (widget == watched)
                FromUser(id, [&, controlId = id] { m_form.Focus(controlId); });
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qv70
