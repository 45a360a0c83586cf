// The control table of a form: every control of a window as plain data
// (id -> text, visible, enabled, checked, value, range, read-only, items).
// Form handlers change entries; the Qt layer (FormWidget) builds widgets from
// the table and follows every change through the observer.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qv70 {

enum class ControlKind {
    Static, // a text label
    Group,  // group box frame with caption
    Button, // push button; the form's default button has `isDefault`
    CheckBox,
    Radio,         // radio button; radios with the same `group` exclude each other
    Edit,          // one-line edit field
    MultiLineEdit, // multi-line edit field
    ComboBox,      // drop-down list; value = selected index (-1: none)
    ListBox,       // list; value = selected index (-1: none)
    Progress,      // progress bar; value = position within [lower, upper]
    Picture,       // an icon or bitmap named by `text`
    Tab,           // tab strip; items = tab labels, value = selected tab
    Spin,          // up-down arrows; value = the last step (+1 up, -1 down)
};

// How a push button is drawn: by the toolkit, as a picture (the image named
// by the control's `image`, the caption only as its tool tip), or by the
// form's own drawing of a raised and sunken face.
enum class ButtonLook { Standard, Bitmap, Drawn };

// Position and size in dialog units, as in the window's template.
struct DialogRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Control {
    int id = 0;
    ControlKind kind = ControlKind::Static;
    DialogRect rect;
    std::string text;
    bool visible = true;
    bool enabled = true;
    bool checked = false;
    bool readOnly = false;  // edits: no typing; check boxes and radios: indicators, no clicks
    bool isDefault = false; // default push button (Enter)
    int group = 0;          // radio group
    int value = 0;
    int lower = 0;
    int upper = 100;
    int maxLength = 0; // edit fields: 0 = no limit
    std::vector<std::string> items;
    std::string toolTip;
    ButtonLook look = ButtonLook::Standard;
    std::string image; // Bitmap buttons: the registered image
    // The widest text the control must show whole (a sample name, the
    // longest list entry); the Qt layer widens its column to it. Empty: the
    // designed width.
    std::string fitText;
    // Edit fields: files dragged from the desktop or a file manager may be
    // dropped on it (Form::Drop), read-only or not.
    bool acceptsFiles = false;
};

// What changed in a control; the form itself (title, closing) reports with
// id kFormSelf.
enum class ControlField { Text, Visible, Enabled, Checked, ReadOnly, Value, Range, Items, Title, Ended };
inline constexpr int kFormSelf = 0;

class ControlTable {
public:
    using Observer = std::function<void(int id, ControlField field)>;

    // Adds a control; its id must be new and non-zero (std::invalid_argument).
    void Add(Control control);
    bool Contains(int id) const { return m_index.count(id) != 0; }
    // Unknown ids are a programming error: std::out_of_range.
    const Control& operator[](int id) const;
    // The controls in the order they were added (the tab order).
    const std::vector<Control>& All() const { return m_controls; }

    void SetText(int id, const std::string& text);
    void Show(int id, bool visible);
    void Enable(int id, bool enabled);
    void SetReadOnly(int id, bool readOnly);
    // Checking a radio button unchecks the other radios of its group.
    void SetCheck(int id, bool checked);
    // Clamped to [lower, upper] for progress bars, to [-1, items-1] for lists.
    void SetValue(int id, int value);
    void SetRange(int id, int lower, int upper);
    void SetItems(int id, std::vector<std::string> items);

    int Subscribe(Observer observer);
    void Unsubscribe(int token);
    void Notify(int id, ControlField field) const;

private:
    Control& At(int id);
    template <typename T>
    void Assign(int id, T Control::*member, T value, ControlField field);

    std::vector<Control> m_controls;
    std::map<int, std::size_t> m_index;
    std::map<int, Observer> m_observers;
    int m_nextToken = 1;
};

} // namespace qv70
