// CQV70manV2View: the main form that fills the frame (template 101). It holds
// no controls yet; the unit panel, the programming panel and the audition
// group are added to its control table by their own code.
#pragma once

#include "form.h"

namespace qv70 {

class CQV70manV2View : public Form {
public:
    static constexpr DialogSize kTemplateSize{506, 329};

    CQV70manV2View() : Form("", kTemplateSize) {}
};

} // namespace qv70
