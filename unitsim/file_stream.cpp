/*
 * FileWriter gathers appended bytes in one cluster-sized buffer and writes each full buffer to a
 * newly allocated cluster. Finish writes the zero-padded last part and has the volume link the
 * chain and write the slot's directory entry. Any failure, or destruction before Finish, hands
 * every taken cluster back. FileReader copies out a file's bytes along a given chain, one loaded
 * cluster at a time.
 */
#include "file_stream.h"

#include <algorithm>
#include <cstring>

namespace qv70::unitsim {

FileWriter::FileWriter(FatVolume& volume, int slot, const ShortName& name, uint32_t maxSize)
    : m_volume(volume), m_slot(slot), m_name(name), m_maxSize(maxSize), m_cluster(kBlockDataBytes) {}

FileWriter::~FileWriter() {
    if (!m_done)
        m_volume.ReleaseClusters(m_clusters); // abandoned: the clusters were never linked
}

FileWriter::Result FileWriter::FlushCluster() {
    // The cluster joins m_clusters before WriteCluster, so a fault on that write still leaves it
    // listed and released.
    const auto cluster = m_volume.AllocateCluster();
    if (!cluster)
        return Result::Full;
    m_clusters.push_back(*cluster);
    // Only a last, partial cluster has a tail to clear; full ones skip the memset.
    if (m_fill < m_cluster.size())
        std::memset(m_cluster.data() + m_fill, 0, m_cluster.size() - m_fill);
    if (!m_volume.WriteCluster(*cluster, m_cluster.data()))
        return Result::Fault;
    m_fill = 0;
    return Result::Ok;
}

FileWriter::Result FileWriter::Append(const uint8_t* data, size_t n, size_t* taken) {
    *taken = 0;
    if (m_done)
        return Result::Fault;
    while (*taken < n) {
        // Reaching maxSize with bytes still to take ends the whole file, not just this call.
        if (m_size >= m_maxSize) {
            m_done = true;
            m_volume.ReleaseClusters(m_clusters);
            return Result::Full;
        }
        const size_t room = std::min<size_t>(m_cluster.size() - m_fill, m_maxSize - m_size);
        const size_t chunk = std::min(room, n - *taken);
        std::memcpy(m_cluster.data() + m_fill, data + *taken, chunk);
        m_fill += chunk;
        m_size += uint32_t(chunk);
        if (m_fill == m_cluster.size()) {
            const Result r = FlushCluster();
            // This chunk was copied but is not counted in *taken.
            if (r != Result::Ok) {
                m_done = true;
                m_volume.ReleaseClusters(m_clusters);
                return r;
            }
        }
        *taken += chunk;
    }
    return Result::Ok;
}

FileWriter::Result FileWriter::Finish() {
    if (m_done)
        return Result::Fault;
    // No partial cluster (an empty file, or a size that is a multiple of the cluster) means no
    // extra flush; an empty file commits an empty chain.
    Result r = m_fill > 0 ? FlushCluster() : Result::Ok;
    if (r == Result::Ok && !m_volume.CommitFile(m_slot, m_name, m_clusters, m_size))
        r = Result::Fault;
    if (r != Result::Ok)
        m_volume.ReleaseClusters(m_clusters);
    m_done = true;
    return r;
}

FileReader::FileReader(const FatVolume& volume, std::vector<uint16_t> chain, uint32_t size)
    : m_volume(volume), m_chain(std::move(chain)), m_size(size), m_cluster(kBlockDataBytes) {}

size_t FileReader::Read(uint8_t* out, size_t n) {
    size_t done = 0;
    // The clamp keeps index within the chain when the chain matches the size.
    n = std::min<size_t>(n, Remaining());
    while (done < n) {
        const uint32_t index = m_offset / kBlockDataBytes;
        // m_loaded starts at -1, so the first read always loads; later reads reload only on
        // crossing into the next cluster.
        if (m_loaded != int64_t(index)) {
            m_volume.ReadCluster(m_chain[index], m_cluster.data());
            m_loaded = index;
        }
        const uint32_t within = m_offset % kBlockDataBytes;
        const size_t chunk = std::min<size_t>(kBlockDataBytes - within, n - done);
        std::memcpy(out + done, m_cluster.data() + within, chunk);
        done += chunk;
        m_offset += uint32_t(chunk);
    }
    return done;
}

} // namespace qv70::unitsim
