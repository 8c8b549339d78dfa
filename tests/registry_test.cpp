/*
 * Tests for JobRegistry and kill_process_tree using real processes. Each job runs the fake tool
 * with a script that starts a grandchild in its process group and then sleeps. The tool writes the
 * grandchild's pid to a file, so a test can check that killing reaches the whole group. The
 * registry maps each job identifier to one pid. cancel_job kills that tree and drops the entry.
 * kill_all and take_all_jobs empty the registry.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "jobs/registry.h"
#include "platform/process.h"
#include "test_support.h"

namespace lumaro {
namespace {

// A job's child: a fake tool that starts a grandchild in its process group, then sleeps.
class RegistryTest : public ::testing::Test {
protected:
    // grandchild stays 0 when the pid file never appeared.
    struct RunningJob {
        ChildProcess child;
        std::uint32_t grandchild = 0;
    };

    RunningJob start_job_with_grandchild(const std::string& name) {
        const auto pid_file = dir_ / (name + ".grandchild");
        const auto script = dir_ / (name + ".script");
        // The long sleep keeps the child running until the test kills it.
        test::write_text(script, "grandchild " + pid_file.string() + "\nsleep 60000\n");
        auto child = ChildProcess::start(ChildCommand{
            .program = test::fake_tool_path(), .args = {"--script", script.string()}});
        EXPECT_TRUE(child) << child.error();
        // read_pid_file polls until the file has content. This blocks until the grandchild exists
        // or the wait limit passes.
        const auto grandchild = test::read_pid_file(pid_file);
        EXPECT_TRUE(grandchild.has_value());
        return RunningJob{std::move(*child), grandchild.value_or(0)};
    }

    static bool no_longer_exists(std::uint32_t pid) {
        // A reaped pid has no /proc entry, but a zombie still has one, so this holds only after
        // the parent has reaped.
        return !std::filesystem::exists("/proc/" + std::to_string(pid));
    }

    test::TempDir dir_;
    JobRegistry registry_;
};

TEST_F(RegistryTest, CancelOfAnUnknownJobAnswersFalse) {
    EXPECT_FALSE(registry_.cancel_job("never-started"));
    EXPECT_EQ(registry_.size(), 0u);
}

TEST_F(RegistryTest, CancelKillsChildAndGrandchildThenAnswersFalse) {
    auto job = start_job_with_grandchild("a");
    const std::uint32_t pid = job.child.pid();
    registry_.register_job("a", pid);

    EXPECT_TRUE(registry_.cancel_job("a"));
    auto exit_code = job.child.wait();
    ASSERT_TRUE(exit_code);
    // The child died from SIGKILL, signal 9, which wait reports as 128 plus the signal number.
    EXPECT_EQ(*exit_code, 128 + 9);
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(job.grandchild); }));

    // The first cancel removed the entry, so a second cancel finds nothing.
    EXPECT_FALSE(registry_.cancel_job("a"));
    job.child.reap();
    // The pid is expected gone from /proc only after reap.
    EXPECT_TRUE(no_longer_exists(pid)) << "the child was left a zombie";
}

TEST_F(RegistryTest, SameIdentifierKeepsTheLastProcessAndOneUnregisterEndsIt) {
    auto first = start_job_with_grandchild("first");
    auto second = start_job_with_grandchild("second");
    registry_.register_job("job", first.child.pid());
    // Registering the same identifier again replaces the stored pid; it does not add a second one.
    registry_.register_job("job", second.child.pid());
    EXPECT_EQ(registry_.find("job"), second.child.pid());

    EXPECT_TRUE(registry_.cancel_job("job"));
    ASSERT_TRUE(second.child.wait());
    // The first job must survive, which shows that cancel used only the latest pid.
    EXPECT_TRUE(test::process_alive(first.child.pid())) << "cancel reached the wrong job";

    registry_.register_job("job", first.child.pid());
    // unregister drops the entry without killing anything. The checks below show the first child
    // still running and a later cancel finding nothing.
    registry_.unregister_job("job");
    EXPECT_FALSE(registry_.cancel_job("job"));
    EXPECT_TRUE(test::process_alive(first.child.pid()));
}

TEST_F(RegistryTest, KillAllEmptiesTheRegistryAndKillsEveryTree) {
    std::vector<RunningJob> jobs;
    for (const char* id : {"x", "y", "z"}) {
        jobs.push_back(start_job_with_grandchild(id));
        registry_.register_job(id, jobs.back().child.pid());
    }
    registry_.kill_all();
    EXPECT_EQ(registry_.size(), 0u);
    for (auto& job : jobs) {
        ASSERT_TRUE(job.child.wait());
        EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(job.grandchild); }));
    }
}

// Pids 1001 and 1002 are never signalled here. take_all_jobs only hands them back and clears the
// map. The order is not relied on, so the list is sorted before comparing.
TEST_F(RegistryTest, TakeAllJobsReturnsEveryProcessId) {
    registry_.register_job("a", 1001);
    registry_.register_job("b", 1002);
    auto pids = registry_.take_all_jobs();
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::uint32_t>{1001, 1002}));
    EXPECT_EQ(registry_.size(), 0u);
}

TEST(KillProcessTree, RefusesPidsThatNameNoChild) {
    EXPECT_FALSE(kill_process_tree(0));  // would be our own group
    EXPECT_FALSE(kill_process_tree(1));  // would be every process
    // This value is larger than a signed 32-bit pid can hold.
    EXPECT_FALSE(kill_process_tree(4000000000u));
}

TEST_F(RegistryTest, KillOfAFinishedAndReapedChildAnswersFalse) {
    test::write_text(dir_ / "quick", "exit 0\n");
    auto child = ChildProcess::start(ChildCommand{
        .program = test::fake_tool_path(), .args = {"--script", (dir_ / "quick").string()}});
    ASSERT_TRUE(child);
    const auto pid = child->pid();
    ASSERT_TRUE(child->wait());
    child->reap();
    // Once reaped, the pid names no child, so the kill is refused.
    EXPECT_FALSE(kill_process_tree(pid));
}

TEST_F(RegistryTest, AnAbandonedChildIsKilledWithItsGroupAndReaped) {
    std::uint32_t pid = 0, grandchild = 0;
    {
        auto job = start_job_with_grandchild("abandoned");
        pid = job.child.pid();
        grandchild = job.grandchild;
    }
    EXPECT_TRUE(no_longer_exists(pid));
    EXPECT_TRUE(test::wait_until([&] { return !test::process_alive(grandchild); }));
}

}  // namespace
}  // namespace lumaro
