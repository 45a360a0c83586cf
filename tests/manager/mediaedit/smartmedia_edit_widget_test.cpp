// The editor's window on Qt: the spin arrows and Enter in the page field
// reach the form as steps and commits, and each commit reads the page.
#include "../qt_test_support.h"
#include "device_library.h"
#include "form_widget.h"
#include "page_store_device.h"
#include "scripted_ui_port.h"
#include "smartmedia_edit.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace qv70 {
namespace {

class SmartmediaEditWidget : public test::QtFixture {
protected:
    // Details is clicked so the page controls are visible before the form is wrapped in a Qt
    // widget. The destructor drops the widget, which is built on the editor, before releasing the
    // shared unit.
    SmartmediaEditWidget() : m_card(32, 8) {
        m_context.ui = &m_ui;
        ShareDevice(&m_card);
        for (DWORD page = 0; page < m_card.TotalPages(); ++page)
            std::memset(m_card.Page(page), int(page & 0x7F), 528);
        SmartmediaEditSetting setting;
        setting.unit = &m_context;
        setting.testModeUnlocked = [] { return true; };
        m_editor = std::make_unique<CSmartmediaEdit>(setting, m_memory);
        m_editor->Open();
        m_editor->Click(kSmDetails);
        m_widget = std::make_unique<FormWidget>(*m_editor);
        m_widget->show();
    }
    ~SmartmediaEditWidget() override {
        m_widget.reset();
        ReleaseSharedDevice();
    }
    std::string Text(int id) const { return m_editor->Controls()[id].text; }

    test::PageStoreDevice m_card;
    ScriptedUiPort m_ui;
    UnitContext m_context;
    SmartmediaEditMemory m_memory;
    std::unique_ptr<CSmartmediaEdit> m_editor;
    std::unique_ptr<FormWidget> m_widget;
};

// Typing 37 updates the block field (37 / 32 = 1) before Enter. Return commits the field: page 37
// is read, the buffer records it and the dump starts with 0x25.
TEST_F(SmartmediaEditWidget, EnterInThePageFieldReadsThatPage) {
    auto* field = qobject_cast<QLineEdit*>(m_widget->WidgetFor(kSmPage));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClicks(field, "37");
    EXPECT_EQ(Text(kSmBlock), "1") << "edited: the block follows each keystroke";
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(m_memory.bufferPage, std::optional<std::uint64_t>(37));
    EXPECT_EQ(Text(kSmDump).substr(0, 11), "000 : 25 25");
}

// The second arrow moves to the next page. Two clicks give 2 and one up-click gives 1. The line
// edit and the buffered page follow, so each step reads its page.
TEST_F(SmartmediaEditWidget, TheSpinArrowsStepThePage) {
    const QList<QToolButton*> arrows = m_widget->WidgetFor(kSmSpin)->findChildren<QToolButton*>();
    ASSERT_EQ(arrows.size(), 2);
    QTest::mouseClick(arrows[1], Qt::LeftButton); // down: the next page
    QTest::mouseClick(arrows[1], Qt::LeftButton);
    EXPECT_EQ(Text(kSmPage), "2");
    QTest::mouseClick(arrows[0], Qt::LeftButton); // up: the page before
    EXPECT_EQ(Text(kSmPage), "1");
    EXPECT_EQ(qobject_cast<QLineEdit*>(m_widget->WidgetFor(kSmPage))->text(), "1");
    EXPECT_EQ(m_memory.bufferPage, std::optional<std::uint64_t>(1));
}

} // namespace
} // namespace qv70
