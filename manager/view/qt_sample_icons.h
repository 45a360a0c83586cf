// The audition tree's icons on Qt: the system's file icons
// (QFileIconProvider) kept in one list, like the platform's small-icon image
// list, so the plain tree can name them by index. A folder's selected icon is
// the theme's open folder where there is one.
#pragma once

#include "icon_cache.h"

#include <QFileIconProvider>
#include <QIcon>

#include <map>
#include <vector>

namespace qv70 {

class QtSampleIcons final : public SampleIconProvider {
public:
    IconPair FolderIcons(const std::string& path) override;
    IconPair FileIcons(const std::string& path) override;

    // The icon at `index`; a null icon for -1 or an unknown index.
    QIcon Icon(int index) const;

private:
    int Keep(const QIcon& icon);

    QFileIconProvider m_provider;
    std::vector<QIcon> m_icons;
    std::map<qint64, int> m_indexByKey;
};

} // namespace qv70
