/*
 * Keeps the controls in a vector in the order they were added, with a map from id to vector
 * position for lookups. Every setter goes through Assign, which writes a field only when the new
 * value differs and then notifies each observer in token order. Setters whose change can push the
 * value out of bounds (range, items) run SetValue again afterwards, so the value is clamped to the
 * new limits.
 */
#include "control_table.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace qv70 {

void ControlTable::Add(Control control) {
    // Id 0 is kFormSelf, reserved for form-level notices; a repeated id would leave two controls
    // behind one index entry.
    if (control.id == kFormSelf || Contains(control.id))
        throw std::invalid_argument("control id " + std::to_string(control.id) + " is zero or taken");
    // size() before the push is the new control's position, 0 for the first; a push that grows the
    // vector invalidates earlier references from operator[].
    m_index[control.id] = m_controls.size();
    m_controls.push_back(std::move(control));
}

const Control& ControlTable::operator[](int id) const {
    const auto it = m_index.find(id);
    if (it == m_index.end())
        throw std::out_of_range("no control with id " + std::to_string(id));
    return m_controls[it->second];
}

Control& ControlTable::At(int id) {
    // The non-const lookup reuses the const one, so an unknown id throws std::out_of_range here
    // too.
    return const_cast<Control&>(std::as_const(*this)[id]);
}

template <typename T>
void ControlTable::Assign(int id, T Control::*member, T value, ControlField field) {
    Control& control = At(id);
    // Equal values return silently: setting the same text twice notifies only once.
    if (control.*member == value)
        return;
    control.*member = std::move(value);
    Notify(id, field);
}

void ControlTable::SetText(int id, const std::string& text) {
    Assign(id, &Control::text, text, ControlField::Text);
}
void ControlTable::Show(int id, bool visible) {
    Assign(id, &Control::visible, visible, ControlField::Visible);
}
void ControlTable::Enable(int id, bool enabled) {
    Assign(id, &Control::enabled, enabled, ControlField::Enabled);
}
void ControlTable::SetReadOnly(int id, bool readOnly) {
    Assign(id, &Control::readOnly, readOnly, ControlField::ReadOnly);
}

void ControlTable::SetCheck(int id, bool checked) {
    const Control& control = (*this)[id];
    if (checked && control.kind == ControlKind::Radio) {
        for (const Control& other : m_controls)
            if (other.id != id && other.kind == ControlKind::Radio && other.group == control.group)
                Assign(other.id, &Control::checked, false, ControlField::Checked);
    }
    Assign(id, &Control::checked, checked, ControlField::Checked);
}

void ControlTable::SetValue(int id, int value) {
    const Control& control = (*this)[id];
    switch (control.kind) {
    case ControlKind::Progress:
        // min and max make a reversed range work: with lower 100, upper 0 and value 150 the value
        // becomes 100.
        value =
            std::clamp(value, std::min(control.lower, control.upper), std::max(control.lower, control.upper));
        break;
    case ControlKind::ComboBox:
    case ControlKind::ListBox:
    case ControlKind::Tab:
        // -1 means no selection: with 3 items, 7 becomes 2, and with no items every value becomes
        // -1.
        value = std::clamp(value, -1, static_cast<int>(control.items.size()) - 1);
        break;
    default:
        break;
    }
    Assign(id, &Control::value, value, ControlField::Value);
}

void ControlTable::SetRange(int id, int lower, int upper) {
    Control& control = At(id);
    if (control.lower == lower && control.upper == upper)
        return;
    control.lower = lower;
    control.upper = upper;
    // Observers learn the new bounds before the re-clamped value; the value notifies only if
    // clamping changed it.
    Notify(id, ControlField::Range);
    SetValue(id, control.value);
}

void ControlTable::SetItems(int id, std::vector<std::string> items) {
    Assign(id, &Control::items, std::move(items), ControlField::Items);
    // New items can shorten the list: a selection of 4 with two new items becomes 1.
    SetValue(id, (*this)[id].value);
}

int ControlTable::Subscribe(Observer observer) {
    // Tokens start at 1 and are never reused, so an old token cannot remove a newer observer.
    const int token = m_nextToken++;
    m_observers.emplace(token, std::move(observer));
    return token;
}

void ControlTable::Unsubscribe(int token) {
    m_observers.erase(token);
}

void ControlTable::Notify(int id, ControlField field) const {
    // Observers may subscribe others while being told; walk a snapshot.
    const auto observers = m_observers;
    for (const auto& [token, observer] : observers)
        observer(id, field);
}

} // namespace qv70
