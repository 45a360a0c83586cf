#include "qt_sample_icons.h"

#include <QFileInfo>

namespace qv70 {

IconPair QtSampleIcons::FolderIcons(const std::string& path) {
    const QIcon folder = m_provider.icon(QFileInfo(QString::fromStdString(path)));
    return {Keep(folder), Keep(QIcon::fromTheme("folder-open", folder))};
}

IconPair QtSampleIcons::FileIcons(const std::string& path) {
    const int icon = Keep(m_provider.icon(QFileInfo(QString::fromStdString(path))));
    return {icon, icon};
}

QIcon QtSampleIcons::Icon(int index) const {
    if (index < 0 || std::size_t(index) >= m_icons.size())
        return {};
    return m_icons[std::size_t(index)];
}

// One entry per distinct icon: every fill of the tree asks again, and the
// list must not grow with each.
int QtSampleIcons::Keep(const QIcon& icon) {
    const auto [it, added] = m_indexByKey.try_emplace(icon.cacheKey(), int(m_icons.size()));
    if (added)
        m_icons.push_back(icon);
    return it->second;
}

} // namespace qv70
