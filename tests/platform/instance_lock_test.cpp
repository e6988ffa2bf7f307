#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

using namespace zv;

TEST(InstanceLock, SecondInstanceIsRefusedUntilTheFirstEnds) {
    char name[] = "/tmp/zv-lock-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    {
        t_instance_lock first(dir);
        EXPECT_TRUE(first.acquired());
        t_instance_lock second(dir);  // another open of the file: refused while the first holds it
        EXPECT_FALSE(second.acquired());
        // Another process is refused too.
        pid_t child = fork();
        if (child == 0) _exit(t_instance_lock(dir).acquired() ? 1 : 0);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    t_instance_lock again(dir);  // the first ended: free again
    EXPECT_TRUE(again.acquired());
    std::filesystem::remove_all(dir);
}
