// A whole-card write (WRITE ALL: every block erased, then every page written
// from an image) of a 16 MB card through the chain, as `qv70 card write`,
// next to the whole-card save that reads the same pages:
//
//   card save   32768 page reads:  against a plain copy of the image (cp)
//   card write  1024 erases and 32768 page writes: against the floor the
//               driver sets, a 2 ms wait after every page write (65.5 s),
//               and against the save (reads carry no wait)
//
//   bench_card [SCRATCH_FOLDER]
#include "bench_shell.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using qv70::bench::Quote;
using qv70::bench::Timed;

constexpr double kPages = 1024.0 * 32;
constexpr double kDriverWaitSeconds = 0.002; // after every page write
constexpr double kImageMb = kPages * 528 / 1e6;

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = argc > 1
                             ? fs::path(argv[1])
                             : fs::temp_directory_path() / ("qv70-bench-card." + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (Timed(Quote(QV70_CLI) + " sim init " + Quote((dir / "sim").string()) + " --size 16 >/dev/null") < 0)
        return 1;
    const std::string qv70 = "QV70_SIM_CONFIG=" + Quote((dir / "sim/sim.conf").string()) +
                             " QV70_UNIT_DRIVER=" + Quote(QV70_USB_MODULE) + " " + Quote(QV70_CLI);
    const std::string image = (dir / "card.dat").string();
    const std::string copy = (dir / "copy.dat").string();

    const double save = Timed(qv70 + " card save " + Quote(image) + " >/dev/null 2>&1");
    const double cp = Timed("cp " + Quote(image) + " " + Quote(copy));
    const double write = Timed(qv70 + " card write --yes " + Quote(image) + " >/dev/null 2>&1");
    if (save < 0 || cp < 0 || write < 0)
        return 1;
    if (Timed("cmp -s " + Quote(image) + " " + Quote((dir / "sim/unit0.card").string())) < 0)
        std::printf("  written card differs from its image\n");

    const double floor = kPages * kDriverWaitSeconds;
    std::printf("16 MB card (%.0f pages, %.1f MB image), whole command:\n", kPages, kImageMb);
    std::printf("  card save  %6.1f s  %7.0f pages/s = %.2f x cp (%.3f s)\n", save, kPages / save, cp / save,
                cp);
    std::printf(
        "  card write %6.1f s  %7.0f pages/s = %.2f x driver floor (%.1f s of 2 ms waits), %.1f x save\n",
        write, kPages / write, floor / write, floor, write / save);
    std::printf("  per page: write %.2f ms, of which 2 ms the driver's wait; read %.2f ms\n",
                write / kPages * 1e3, save / kPages * 1e3);
    fs::remove_all(dir);
    return 0;
}
