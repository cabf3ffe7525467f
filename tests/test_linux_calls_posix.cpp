// The texts of Linux error numbers that the Windows executable carries are
// the C library's own.

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cstring>

#include "linux_calls.h"
#include "linux_errors.h"

namespace tarvex {
namespace {

TEST(LinuxErrorTexts, AreTheCLibrarysOwn) {
    for (const auto& e : kernel::ERROR_TEXTS) EXPECT_EQ(kernel::error_message(e.number), std::strerror(e.number));
    for (const int unknown : {0x7fff, 4095}) EXPECT_EQ(kernel::error_message(unknown), std::strerror(unknown));
}

TEST(LinuxDeviceNumbers, AreMadeAsTheCLibraryMakesThem) {
    for (const auto& [major, minor] : {std::pair{8u, 1u}, {0u, 0u}, {0x12345u, 0x6789abu}, {0xfffffffu, 0xffffffffu}})
        EXPECT_EQ(kernel::device(major, minor), makedev(major, minor)) << major << ":" << minor;
}

}  // namespace
}  // namespace tarvex
