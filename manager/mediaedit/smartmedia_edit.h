// CSmartmediaEdit: the media page editor, "Initialize SmartMedia.", as a form
// model. It reads, shows, writes and erases raw pages and blocks of the
// unit's card, saves the whole card into an image file and writes one back,
// and initialises a card from a factory image ("Start").
//
// The window is made again each time it is shown, over a memory that lasts
// the program run (the page buffer, the page number, the details state), so
// that every showing reads the card's identity afresh: a swapped card or a
// changed card size is seen.
//
// The page buffer is tied to the page it holds: "Write" and "Save" act only
// on the page that was last read or loaded, never on stale bytes. During the
// whole-card loops every control is disabled, the close box included, so
// nothing else runs inside a loop.
#pragma once

#include "card_pages.h"
#include "cqvusb.h"
#include "form.h"
#include "smartmedia_edit_layout.h"
#include "ui_port.h"

#include <functional>
#include <optional>
#include <string>

namespace qv70 {

// What the editor keeps between showings.
struct SmartmediaEditMemory {
    std::uint64_t page = 0;
    CardPage buffer{};
    std::optional<std::uint64_t> bufferPage; // the page `buffer` holds
    bool detailsShown = false;
};

// What the editor reads from the rest of the program.
struct SmartmediaEditSetting {
    UnitContext* unit = nullptr;            // device index, QV-70A flag, unit numbers
    std::function<int()> mediaKind;         // the document's card size (0: unknown)
    std::function<bool()> testModeUnlocked; // the details button is shown only then
    std::string programFolder;              // where the factory images are
    std::function<void()> repaint;          // paints the window during a loop (no user input)
};

class CSmartmediaEdit : public Form {
public:
    CSmartmediaEdit(SmartmediaEditSetting setting, SmartmediaEditMemory& memory);

    bool Busy() const { return m_busy; }
    bool DetailsShown() const { return m_memory.detailsShown; }
    const std::optional<MediaGeometry>& Geometry() const { return m_geometry; }

protected:
    void OnInitDialog() override;
    void OnCancel() override;

private:
    UiPort& Ui() { return *m_setting.unit->ui; }
    CardPages Pages(IQv70UsbDevice& device) { return CardPages(device, m_setting.unit->deviceIndex); }

    // Handlers.
    void OnPageEdited();
    void OnPageCommitted();
    void OnSpin();
    void OnWrite();
    void OnEraseBlock();
    void OnSave();
    void OnLoad();
    void OnBrowse();
    void OnAllSave();
    void OnWriteAll();
    void OnStart();
    void OnDetails();

    // Helpers.
    void ReadIdentity();
    void ShowUnitPage();
    void ShowPage(const CardPage& page);
    void ShowBlockOfPage();
    void ShowResult(std::optional<WORD> status);
    void ApplyDetails();
    std::uint64_t PageLimit() const;
    std::uint32_t PagesPerBlock() const;
    bool BufferHoldsPage();
    // The image name, or nullopt after "Designate a filename.".
    std::optional<std::string> ImageName();
    // For "Save" and "ALL SAVE": a missing file is made only when the user says so.
    bool MayCreateImage(const std::string& path);
    bool UnitStillThere();
    void FinishWrite(const CardOutcome& outcome);
    template <typename Loop>
    CardOutcome RunLoop(Loop loop);

    SmartmediaEditSetting m_setting;
    SmartmediaEditMemory& m_memory;
    std::optional<MediaGeometry> m_geometry;
    bool m_busy = false;
};

} // namespace qv70
