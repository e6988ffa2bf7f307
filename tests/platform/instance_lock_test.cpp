#include "platform/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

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

// A second start asks the running instance to bring its window forward: within one process (two
// locks on one folder) and from another process, as a real second start does.
TEST(InstanceLock, SecondStartCallsTheRunningInstance) {
    char name[] = "/tmp/zv-lock-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    {
        t_instance_lock first(dir);
        ASSERT_TRUE(first.acquired());
        ASSERT_GE(first.call_socket(), 0);
        EXPECT_EQ(first.take_calls(), 0);  // nobody called yet; returns at once

        t_instance_lock second(dir);
        ASSERT_FALSE(second.acquired());
        EXPECT_EQ(second.call_socket(), -1);  // only the running instance listens
        EXPECT_TRUE(second.call_running_instance());
        EXPECT_TRUE(second.call_running_instance());
        EXPECT_EQ(first.take_calls(), 2);
        EXPECT_EQ(first.take_calls(), 0);  // each call is taken once

        pid_t child = fork();
        if (child == 0) {
            t_instance_lock later(dir);
            _exit(!later.acquired() && later.call_running_instance() ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        pollfd waiting{first.call_socket(), POLLIN, 0};
        EXPECT_EQ(poll(&waiting, 1, 5000), 1);  // the socket wakes the program's event loop
        EXPECT_EQ(first.take_calls(), 1);
    }
    // The first ended: its socket is gone with it.
    EXPECT_FALSE(std::filesystem::exists(dir / ("RI_VIREDADOZ-" + std::to_string(getuid()) + ".socket")));
    std::filesystem::remove_all(dir);
}

// An instance that died leaves its socket file; the next one listens all the same, and a stray
// connection that says nothing is no call.
TEST(InstanceLock, StaleSocketAndSilentCallers) {
    char name[] = "/tmp/zv-lock-XXXXXX";
    const std::filesystem::path dir = mkdtemp(name);
    const std::filesystem::path socket_file = dir / ("RI_VIREDADOZ-" + std::to_string(getuid()) + ".socket");
    std::ofstream(socket_file) << "left over";
    {
        t_instance_lock first(dir);
        ASSERT_GE(first.call_socket(), 0);
        int silent = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket_file.c_str());
        ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(first.take_calls(), 0);
        close(silent);
        EXPECT_TRUE(t_instance_lock(dir).call_running_instance());
        EXPECT_EQ(first.take_calls(), 1);
    }
    // Nobody listens any more: a second start finds nobody and says so.
    {
        int holder = open((dir / ("RI_VIREDADOZ-" + std::to_string(getuid()) + ".lock")).c_str(), O_RDWR);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);  // a holder that takes no calls
        t_instance_lock second(dir);
        EXPECT_FALSE(second.acquired());
        EXPECT_FALSE(second.call_running_instance());
        close(holder);
    }
    std::filesystem::remove_all(dir);
}
