// The single-instance lock: one holder at a time, freed when its process ends
// however it ends, never taken through a planted link.
#include "scratch_dir.h"
#include "single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace qv70 {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder, so locks taken by one test never meet another's.
class SingleInstance : public ::testing::Test {
protected:
    test::ScratchDir scratch{QV70_TEST_TMP};
    fs::path folder = scratch.Path();
};

// Resetting the pointer releases the lock, so the third Acquire succeeds where the second was
// refused.
TEST_F(SingleInstance, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    auto first = SingleInstanceLock::Acquire(folder);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SingleInstanceLock::Acquire(folder), nullptr);
    first.reset();
    EXPECT_NE(SingleInstanceLock::Acquire(folder), nullptr);
}

// The child takes the lock and reports the outcome through the pipe, so the parent checks only
// after the lock is held. SIGKILL runs no destructor, so the final Acquire can succeed only if the
// lock is released when the process ends.
TEST_F(SingleInstance, AProcessThatDiedWithoutCleaningUpLeavesNothingStuck) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = SingleInstanceLock::Acquire(folder);
        const char ok = lock ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause(); // killed while holding the lock
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_EQ(SingleInstanceLock::Acquire(folder), nullptr);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_NE(SingleInstanceLock::Acquire(folder), nullptr);
}

// A probe learns the lock file's path. The file is then replaced by a link to a target that does
// not exist. Acquire must refuse the link and must not create the target.
TEST_F(SingleInstance, RefusesALinkPlantedUnderItsName) {
    auto probe = SingleInstanceLock::Acquire(folder);
    ASSERT_NE(probe, nullptr);
    const fs::path lockPath = probe->Path();
    probe.reset();
    fs::remove(lockPath);
    fs::create_symlink(folder / "elsewhere", lockPath);
    EXPECT_EQ(SingleInstanceLock::Acquire(folder), nullptr);
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
}

// Each name is a lock of its own in the same folder, so holding "A" never blocks "B".
TEST_F(SingleInstance, OtherNamesAreIndependentLocks) {
    auto a = SingleInstanceLock::Acquire(folder, "A");
    auto b = SingleInstanceLock::Acquire(folder, "B");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
}

} // namespace
} // namespace qv70
