// UniqueFd closes its descriptor once, whoever holds it last: a moved-from owner closes nothing,
// reset and close end the old descriptor at once. Seen from the read end of a pipe (without
// blocking): while a write end is open a read finds nothing yet, once every one is closed it finds
// the end of the stream. A second close of a number another open has taken again would show as
// the surviving owner's end closing early.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/UniqueFd.h"

namespace folvane::testing {
namespace {

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read.reset(fds[0]);
            write.reset(fds[1]);
        }
    }
    bool writerOpen() const {
        char c;
        return ::read(read.get(), &c, 1) < 0 && errno == EAGAIN;
    }
};

TEST(UniqueFd, ClosesOnceWhoeverHoldsItLast) {
    Pipe pipe;
    ASSERT_TRUE(pipe.read && pipe.write);
    {
        UniqueFd moved(std::move(pipe.write));
        EXPECT_FALSE(pipe.write);
        {
            UniqueFd assigned;
            assigned = std::move(moved);
            EXPECT_TRUE(pipe.writerOpen()) << "a moved-from owner closed the descriptor";
            moved = std::move(assigned);
            moved = std::move(moved);
        }
        EXPECT_TRUE(pipe.writerOpen()) << "a moved-from owner closed the descriptor";
    }
    EXPECT_FALSE(pipe.writerOpen()) << "the last owner did not close it";
}

TEST(UniqueFd, ResetReleaseAndCloseEndTheOldDescriptorOnly) {
    Pipe first, second;
    first.write.reset(second.write.release());
    EXPECT_FALSE(first.writerOpen());
    EXPECT_TRUE(second.writerOpen()) << "release closed what it gave up";
    EXPECT_EQ(first.write.close(), 0);
    EXPECT_FALSE(first.write);
    EXPECT_FALSE(second.writerOpen());
    EXPECT_EQ(first.write.close(), 0) << "a second close of nothing";
}

}  // namespace
}  // namespace folvane::testing
