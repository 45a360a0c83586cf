// Streams of file data between the bulk pipes and the unit's FAT volume.
#pragma once

#include "fat_volume.h"

#include <cstdint>
#include <vector>

namespace qv70::unitsim {

// A file being written: data fills one cluster at a time; full clusters go
// to the card at once (still free in the FAT), and Finish links them and
// writes the directory entry.
class FileWriter {
public:
    enum class Result { Ok, Full, Fault };

    FileWriter(FatVolume& volume, int slot, const ShortName& name, uint32_t maxSize);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Appends n bytes; on Full or Fault, *taken says how many went in (a
    // whole number of clusters' worth) and the writer is spent.
    Result Append(const uint8_t* data, size_t n, size_t* taken);
    Result Finish();
    uint32_t Size() const { return m_size; }
    int Slot() const { return m_slot; }

private:
    Result FlushCluster();

    FatVolume& m_volume;
    int m_slot;
    ShortName m_name;
    uint32_t m_maxSize;
    std::vector<uint8_t> m_cluster;
    size_t m_fill = 0;
    uint32_t m_size = 0;
    std::vector<uint16_t> m_clusters;
    bool m_done = false; // committed or failed: nothing left to release
};

// A file being read: exactly its size, cluster by cluster.
class FileReader {
public:
    FileReader(const FatVolume& volume, std::vector<uint16_t> chain, uint32_t size);
    size_t Read(uint8_t* out, size_t n);
    uint32_t Remaining() const { return m_size - m_offset; }
    uint32_t Offset() const { return m_offset; }

private:
    const FatVolume& m_volume;
    std::vector<uint16_t> m_chain;
    uint32_t m_size;
    uint32_t m_offset = 0;
    std::vector<uint8_t> m_cluster;
    int64_t m_loaded = -1; // index in m_chain of the cluster in m_cluster
};

} // namespace qv70::unitsim
