// Fuzz target of the wave rule: any bytes as a file.  A file the rule accepts
// is written as its canonical copy, which must pass the rule itself with
// nothing left to clean, keep the format, and hold exactly the samples of
// the original.
#include "file_copy.h"
#include "posix_file.h"
#include "wave_validate.h"
#include "wave_write.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using namespace qv70;

// One scratch folder per process, in $TMPDIR (or /tmp), removed at exit.
class ScratchFolder {
public:
    ScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv70-wave-fuzz-XXXXXX";
        if (!mkdtemp(m_path.data()))
            std::abort();
    }
    ~ScratchFolder() {
        unlink(In().c_str());
        unlink(Out().c_str());
        rmdir(m_path.c_str());
    }
    std::string In() const { return m_path + "/IN.WAV"; }
    std::string Out() const { return m_path + "/OUT.WAV"; }

private:
    std::string m_path;
};

const ScratchFolder& Scratch() {
    static const ScratchFolder s_scratch;
    return s_scratch;
}

void WriteAll(const std::string& path, const std::uint8_t* data, std::size_t size) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.IsOpen() || !WriteFully(fd.Get(), data, size))
        std::abort();
}

bool SameFormat(const WaveInfo& a, const WaveInfo& b) {
    return a.formatTag == b.formatTag && a.channels == b.channels && a.sampleRate == b.sampleRate &&
           a.byteRate == b.byteRate && a.blockAlign == b.blockAlign && a.bitsPerSample == b.bitsPerSample &&
           a.dataSize == b.dataSize;
}

bool SameSamples(const std::string& copy, const std::uint8_t* original, const WaveInfo& info) {
    std::string samples(info.dataSize, '\0');
    UniqueFd fd(open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.IsOpen() && ReadFully(fd.Get(), samples.data(), samples.size(), kCanonicalHeaderBytes) &&
           std::memcmp(samples.data(), original + info.dataOffset, samples.size()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in = Scratch().In();
    const std::string out = Scratch().Out();
    WriteAll(in, data, size);
    const WaveCheck check = CheckWaveFile(in);
    if (check.fault != WaveFault::None)
        return 0;
    if (!WriteCanonicalWaveFile(in, out, check.info))
        std::abort();
    const WaveCheck copy = CheckWaveFile(out);
    if (copy.fault != WaveFault::None || copy.needsCleanCopy || !SameFormat(copy.info, check.info) ||
        GetFileSizeBytes(out) != kCanonicalHeaderBytes + check.info.dataSize ||
        !SameSamples(out, data, check.info))
        std::abort();
    return 0;
}
