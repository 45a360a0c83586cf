// The INF files of the Windows inf folder, for finding identical copies of an
// installed INF.  Size and last-write time pick the candidates, the checksum
// (computed only for those) narrows them, and the bytes decide: two different
// files may share size, time and checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace drvsweep {

class InfCatalogue {
public:
    // Every "*.inf" of the folder (a platform path) that can be opened.
    static InfCatalogue Build(const std::string& infFolder);

    // The third-party INFs (oemN.inf, lower case) with the same bytes as
    // `name`, itself excluded; nullopt when `name` cannot be read.
    std::optional<std::set<std::string>> IdenticalCopies(const std::string& name);

private:
    struct Entry {
        std::string name;
        std::uint64_t size;
        std::uint64_t lastWrite;
        int checksum; // -1 = not yet computed
    };

    Entry* Find(const std::string& name);
    Entry* Add(const std::string& name);
    std::optional<std::string> Bytes(const std::string& name) const;
    int ChecksumOf(Entry& entry);

    std::string m_folder;
    std::vector<Entry> m_entries;
};

} // namespace drvsweep
