#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "clipboard_watch/clipboard_watch.h"
#include "lib/app.h"
#include "test_support.h"

namespace lumaro {
namespace {

// A clipboard the test writes and the watch reads, counting reads so that the test can wait
// until the watch has certainly looked at each new value, whatever the machine's load.
class ClipboardWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_.read_clipboard = [this]() -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            ++reads_;
            return text_;
        };
        app_.events.connect([this](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex_);
            if (name == "clipboard-url") reported_.push_back(payload.get<std::string>());
        });
    }
    void TearDown() override {
        stop_clipboard_watch(app_);
        app_.tasks.wait_idle();
    }

    // Puts `text` on the clipboard and waits until the watch has read it twice.
    void copy(std::optional<std::string> text) {
        std::size_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            text_ = std::move(text);
            seen = reads_;
        }
        ASSERT_TRUE(test::wait_until([&] {
            std::lock_guard lock(mutex_);
            return reads_ >= seen + 2;
        }));
    }

    std::vector<std::string> reported() {
        std::lock_guard lock(mutex_);
        return reported_;
    }

    void start() { start_clipboard_watch_every(app_, std::chrono::milliseconds(20)); }

    std::mutex mutex_;
    std::optional<std::string> text_;
    std::size_t reads_ = 0;
    std::vector<std::string> reported_;
    App app_;
};

const std::string kA = "https://example.com/a";
const std::string kB = "https://example.com/b";

TEST_F(ClipboardWatchTest, ReportsEachNewAddressOnce) {
    text_ = kA;  // already there when the watch starts
    start();
    copy(kA);
    EXPECT_EQ(reported(), std::vector<std::string>{kA});
    copy("du texte ordinaire");
    copy(kA);  // A, text, A: the last address is still A
    EXPECT_EQ(reported(), std::vector<std::string>{kA});
    copy(kB);
    copy(kA);  // A, B, A: all three
    EXPECT_EQ(reported(), (std::vector<std::string>{kA, kB, kA}));
}

TEST_F(ClipboardWatchTest, TrimsAndNeverReportsWhatIsNotAWebAddress) {
    start();
    copy(std::nullopt);
    copy("ftp://example.com/file");
    copy("https://example.com/" + std::string(2100, 'x'));
    copy("   ");
    copy("\xFFhttps://example.com/bad-utf8");
    EXPECT_TRUE(reported().empty());
    copy(" \n\t" + kB + "\xE2\x80\x83\n");  // an em space is white space too
    EXPECT_EQ(reported(), std::vector<std::string>{kB});
}

TEST_F(ClipboardWatchTest, StopEndsReportsAndARestartReportsAgain) {
    text_ = kA;
    start();
    copy(kA);
    stop_clipboard_watch(app_);
    app_.tasks.wait_idle();  // the task ends after its current pause
    {
        std::lock_guard lock(mutex_);
        text_ = kB;
    }
    EXPECT_EQ(reported(), std::vector<std::string>{kA});
    start();
    start();  // starting twice leaves one watch: B is reported once
    copy(kB);
    copy(kB);
    EXPECT_EQ(reported(), (std::vector<std::string>{kA, kB}));
}

}  // namespace
}  // namespace lumaro
