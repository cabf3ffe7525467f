// The mount table's mount points, as /proc/<pid>/mountinfo writes them.

#include <gtest/gtest.h>

#include "mount_table.h"

namespace tarvex {
namespace {

using Points = std::vector<std::string>;

// Feeds whole mountinfo texts to mount_points and compares the returned list, order included, with
// the fifth field of each line. A line with fewer fields adds nothing, while a last line without a
// newline still counts.
TEST(MountTable, TheFifthFieldOfEachLineItsEscapesReadBack) {
    const struct {
        const char* what;
        std::string_view table;
        // A backslash and three octal digits stand for one byte: \040 is 4*8 = 32, a blank.
        // Anything else, such as \09x (9 is not octal), stays as written.
        Points points;
    } cases[] = {
        {"the kernel's lines",
         "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "31 22 0:27 / /dev/shm rw,nosuid - tmpfs tmpfs rw\n"
         "40 22 8:1 /srv/disk /home/p/FiveM.app/data/server-cache rw - ext4 /dev/sda1 rw\n",
         {"/", "/dev/shm", "/home/p/FiveM.app/data/server-cache"}},
        {"a blank, a tab, a line end and a backslash",
         "50 22 0:40 / /mnt/a\\040b\\011c\\012d\\134e rw - tmpfs t rw",
         {"/mnt/a b\tc\nd\\e"}},
        {"a backslash that begins no escape", "50 22 0:40 / /a\\09x\\8\\ rw\n", {"/a\\09x\\8\\"}},
        {"an escape cut short by the field's end", "50 22 0:40 / /a\\04", {"/a\\04"}},
        {"a line of fewer than five fields", "50 22 0:40 /\n\n51 22 0:41 / /b", {"/b"}},
        {"a last line without its end", "50 22 0:40 / /last", {"/last"}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(mount_points(c.table), c.points) << c.what;
}

}  // namespace
}  // namespace tarvex
