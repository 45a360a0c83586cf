// A form: a window of the manager as a plain class. Its controls live in a
// ControlTable; user actions arrive as events (a click, an edit, a selection,
// focus) and run the handlers the form registered; handlers change the table
// and call operations. Forms are driven the same way by the Qt layer and by
// tests, so the rules of a form are tested without a display.
#pragma once

#include "control_table.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv70 {

enum class FormEvent {
    Clicked,   // button pressed, check box or radio clicked
    Changed,   // text edited or selection changed by the user
    FocusIn,   // keyboard focus entered the control
    Dropped,   // files dropped on a control that accepts them
    Committed, // an edit's text taken as its value: Enter, or the focus left it
};

// Results a form ends with; forms may use others.
inline constexpr int kFormOk = 1;
inline constexpr int kFormCancel = 2;

struct DialogSize {
    int width = 0; // dialog units
    int height = 0;
};

class Form {
public:
    Form(std::string title, DialogSize size) : m_title(std::move(title)), m_size(size) {}
    virtual ~Form() = default;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    ControlTable& Controls() { return m_controls; }
    const ControlTable& Controls() const { return m_controls; }
    const std::string& Title() const { return m_title; }
    void SetTitle(const std::string& title);
    DialogSize Size() const { return m_size; }

    // Called once before the window is first shown (captions, initial state).
    void Open();
    bool IsOpen() const { return m_opened; }

    // What the user does. Each returns false when a real user could not do it:
    // the control is hidden or disabled (or read-only, for typing), or the
    // form has ended.
    bool Click(int id);
    bool Type(int id, const std::string& text);
    bool Select(int id, int index);
    bool Focus(int id);
    // Files dropped on a control that accepts files (the local paths, in the
    // order the drop lists them). Refused as a click is, and also while the
    // form takes no drops (DropsAllowed) or when nothing was dropped.
    bool Drop(int id, const std::vector<std::string>& paths);
    // Whether a drop on the control would be taken now: the drag's answer.
    bool CanDrop(int id) const;
    // Enter in an edit field, or the focus leaving it.
    bool Commit(int id);
    // A spin control's arrow: +1 up, -1 down (the control's value), then Changed.
    bool Step(int id, int delta);
    // Escape or the window's close box.
    void Cancel() { OnCancel(); }

    void EndDialog(int result);
    bool Ended() const { return m_ended; }
    int Result() const { return m_result; }

protected:
    using Handler = std::function<void()>;
    void On(int id, FormEvent event, Handler handler);
    using DropHandler = std::function<void(const std::vector<std::string>& paths)>;
    void OnDrop(int id, DropHandler handler);

    // Default: always. A form refuses every drop while it returns false.
    virtual bool DropsAllowed() const { return true; }

    virtual void OnInitDialog() {}
    // Default: end with kFormCancel.
    virtual void OnCancel() { EndDialog(kFormCancel); }

private:
    bool CanUse(int id) const;
    void Fire(int id, FormEvent event);

    ControlTable m_controls;
    std::map<std::pair<int, FormEvent>, Handler> m_handlers;
    std::string m_title;
    DialogSize m_size;
    bool m_opened = false;
    bool m_ended = false;
    int m_result = 0;
    std::vector<std::string> m_droppedPaths; // while a drop's handler runs
};

} // namespace qv70
