#include "convert/convert.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "convert/probe.h"
#include "convert/recipes.h"
#include "jobs/child_io.h"
#include "jobs/job_events.h"
#include "lib/app.h"
#include "tools/locations.h"

namespace lumaro {
namespace {

constexpr std::string_view kOutTimePrefix = "out_time_us=";
constexpr double kProgressStep = 0.5;

// The last non-empty line ffmpeg wrote on stderr. Written by the error collector's thread,
// read by the runner once the collector has ended.
class LastError {
  public:
    void set(std::string line) {
        std::lock_guard lock(mutex_);
        text_ = std::move(line);
    }
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

  private:
    mutable std::mutex mutex_;
    std::string text_;
};

// Turns ffmpeg's "-progress" blocks into job-progress events, at most one per half point.
class ProgressReader {
  public:
    ProgressReader(App& app, std::string id, double duration)
        : app_(app), id_(std::move(id)), duration_(duration) {}

    void on_line(const std::string& line) {
        if (!(duration_ > 0) || !line.starts_with(kOutTimePrefix)) {
            return;
        }
        const auto value = parse_decimal(std::string_view(line).substr(kOutTimePrefix.size()));
        if (!value) {
            return;
        }
        // ffmpeg may print a position just before the start (audio priming, no timestamp
        // yet); a progress is never below 0.
        const double percent = std::clamp(*value / 1'000'000.0 / duration_ * 100.0, 0.0, 100.0);
        if (!(percent - last_ >= kProgressStep)) {
            return;
        }
        last_ = percent;
        try {
            emit_job_progress(app_.events, JobProgress{.id = id_, .progress = percent});
        } catch (...) {
            // A transport that fails must not end the job.
        }
    }

  private:
    App& app_;
    std::string id_;
    double duration_;
    double last_ = -1;  // the first parsable line is always sent, even at 0
};

// The two stream readers of one running ffmpeg. Joined before the runner reads the last
// error; when the runner leaves early (an error or an exception), ffmpeg's group is killed
// first so that the pipes close and the joins cannot hang. The child stays un-reaped while
// this lives, so the signalled group can only be ffmpeg's.
class StreamReaders {
  public:
    StreamReaders(App& app, const std::string& id, double duration, std::uint32_t pid, UniqueFd out,
                  UniqueFd err, LastError& last_error)
        : pid_(pid) {
        try {
            // Both threads run read_lines and its callbacks; events leave from the output one.
            output_ = std::thread([&app, id, duration, fd = std::move(out)] {
                ProgressReader reader(app, id, duration);
                read_lines(fd.get(), [&](std::string line) { reader.on_line(line); });
            });
            errors_ = std::thread([&last_error, fd = std::move(err)] {
                read_lines(fd.get(), [&](std::string line) {
                    if (!line.empty())
                        last_error.set(std::move(line));
                });
            });
        } catch (...) {
            kill_process_tree(pid_);
            join();
            throw;
        }
    }
    StreamReaders(const StreamReaders&) = delete;
    StreamReaders& operator=(const StreamReaders&) = delete;

    ~StreamReaders() {
        if (!finished_) {
            kill_process_tree(pid_);
        }
        join();
    }

    // After the child's exit: waits for both readers to reach the end of their streams.
    void finish() {
        finished_ = true;
        join();
    }

  private:
    void join() {
        if (output_.joinable())
            output_.join();
        if (errors_.joinable())
            errors_.join();
    }

    std::uint32_t pid_;
    bool finished_ = false;
    std::thread output_;
    std::thread errors_;
};

// ffmpeg's fixed options around the recipe: quiet except for errors, progress on stdout.
std::vector<std::string> ffmpeg_arguments(const std::vector<std::string>& recipe) {
    std::vector<std::string> args = {"-y", "-hide_banner", "-loglevel", "error", "-nostats"};
    args.insert(args.end(), recipe.begin(), recipe.end());
    args.insert(args.end(), {"-progress", "pipe:1"});
    return args;
}

// The job's registry entry, removed once, at the latest when the runner leaves.
class Registration {
  public:
    Registration(JobRegistry& jobs, std::string id, std::uint32_t pid)
        : jobs_(jobs), id_(std::move(id)) {
        jobs_.register_job(id_, pid);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { end(); }

    void end() {
        if (active_) {
            active_ = false;
            jobs_.unregister_job(id_);
        }
    }

  private:
    JobRegistry& jobs_;
    std::string id_;
    bool active_ = true;
};

}  // namespace

void to_json(Json& json, const ProbeInfo& info) {
    json = Json::object();
    json["duration"] = std::isfinite(info.duration) ? Json(info.duration) : Json(nullptr);
    json["width"] = info.width ? Json(*info.width) : Json(nullptr);
    json["height"] = info.height ? Json(*info.height) : Json(nullptr);
}

std::expected<void, std::string> start_convert_job(App& app, const ConvertRequest& request) {
    const std::filesystem::path dest(request.dest);
    std::error_code dest_error;
    std::filesystem::create_directories(dest, dest_error);
    if (dest_error) {
        return std::unexpected("dossier de destination : " + dest_error.message());
    }

    auto plan = build_conversion_plan(ConversionInput{.kind = request.kind,
                                                      .input = request.input,
                                                      .input2 = request.input2,
                                                      .target = request.target,
                                                      .loudnorm = request.loudnorm,
                                                      .dest = dest});
    if (!plan) {
        return std::unexpected(plan.error());
    }
    const double duration = query_duration(request.input);

    ChildCommand command{.args = ffmpeg_arguments(plan->args)};
    try {
        command.program = ffmpeg_path();
    } catch (const std::exception& error) {
        return std::unexpected("lancement ffmpeg : " + std::string(error.what()));
    }
    auto child = ChildProcess::start(command);
    if (!child) {
        return std::unexpected("lancement ffmpeg : " + child.error());
    }
    // Declared after the child: on any way out the entry goes first and the child is reaped
    // (or killed and reaped) only afterwards, so the registry never names a reused pid.
    const std::uint32_t pid = child->pid();
    Registration registration(app.jobs, request.id, pid);

    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    if (!out.valid() || !err.valid()) {
        // Dropping `child` on return kills ffmpeg's group.
        return std::unexpected(
            std::string(out.valid() ? "stderr indisponible" : "stdout indisponible"));
    }

    LastError last_error;
    std::expected<int, std::string> exit_code;
    {
        StreamReaders readers(app, request.id, duration, pid, std::move(out), std::move(err),
                              last_error);
        exit_code = child->wait();
        if (exit_code) {
            readers.finish();
        }
    }
    registration.end();
    if (!exit_code) {
        return std::unexpected(exit_code.error());
    }

    JobDone done{.id = request.id};
    if (*exit_code == 0) {
        plan->reservation.keep();
        done.ok = true;
        done.files.push_back(path_text(plan->output));
    } else {
        const std::string error = last_error.get();
        done.error = error.empty() ? std::string("conversion annulée ou échouée") : error;
        // Drops the placeholder, or whatever partial file ffmpeg left in it, before the
        // outcome is announced.
        plan->reservation = OutputReservation();
    }
    try {
        emit_job_done(app.events, done);
    } catch (...) {
        // The outcome has been decided; a failing transport changes nothing.
    }
    return {};
}

}  // namespace lumaro
