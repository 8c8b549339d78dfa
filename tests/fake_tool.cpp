// A scripted stand-in for the external tools (yt-dlp, ffmpeg, ffprobe…).
//
// The script comes from `--script FILE` as the first two arguments, else from the file named
// by $LUMARO_FAKE_SCRIPT, else from "<argv[0]>.script". One command per line:
//
//   out TEXT            TEXT and "\n" on stdout        err TEXT       the same on stderr
//   out-raw TEXT        TEXT alone on stdout           err-raw TEXT   the same on stderr
//   sleep MS            pause                          exit CODE      end now with CODE
//   grandchild FILE     fork a child (same process group) that writes its pid to FILE and
//                       sleeps; it is the "grandchild" of whoever started this tool
//   pid-to FILE         write our pid to FILE          args-to FILE   write argv[1..], one per line
//   stdin-to FILE       write what stdin gave ("eof" when it was empty at once)
//   write FILE TEXT     create FILE holding TEXT
//   exit-if-arg ARG CODE   end with CODE when ARG is among the arguments
//   out-repeat COUNT TEXT  TEXT (no newline added) COUNT times on stdout, for huge outputs
//
// TEXT and FILE take escapes \n \r \t \\ \xHH and substitutions {arg:N} (1-based argument),
// {after:FLAG} (the argument following FLAG), {afterdir:FLAG} (its parent folder) and {pid}.
// Lines starting with # are comments. Without an exit command the tool ends with 0.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_args;  // argv[1..] after any --script FILE

std::string after_flag(const std::string& flag) {
    for (std::size_t i = 0; i + 1 < g_args.size(); ++i) {
        if (g_args[i] == flag) return g_args[i + 1];
    }
    return "";
}

std::string expand(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            switch (next) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'x':
                    if (i + 2 < text.size()) {
                        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                        i += 2;
                    }
                    break;
                default: out += next;
            }
        } else if (c == '{') {
            const auto close = text.find('}', i);
            if (close == std::string::npos) {
                out += c;
                continue;
            }
            const std::string key = text.substr(i + 1, close - i - 1);
            if (key.starts_with("arg:")) {
                const std::size_t n = std::stoul(key.substr(4));
                out += n >= 1 && n <= g_args.size() ? g_args[n - 1] : "";
            } else if (key.starts_with("after:")) {
                out += after_flag(key.substr(6));
            } else if (key.starts_with("afterdir:")) {
                out += std::filesystem::path(after_flag(key.substr(9))).parent_path().string();
            } else if (key == "pid") {
                out += std::to_string(getpid());
            } else {
                out += text.substr(i, close - i + 1);
            }
            i = close;
        } else {
            out += c;
        }
    }
    return out;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string script_path;
    int first = 1;
    if (argc >= 3 && std::string(argv[1]) == "--script") {
        script_path = argv[2];
        first = 3;
    } else if (const char* env = std::getenv("LUMARO_FAKE_SCRIPT"); env && *env) {
        script_path = env;
    } else {
        script_path = std::string(argv[0]) + ".script";
    }
    for (int i = first; i < argc; ++i) g_args.emplace_back(argv[i]);

    std::ifstream script(script_path);
    if (!script) {
        std::fprintf(stderr, "fake_tool: no script at %s\n", script_path.c_str());
        return 97;
    }
    std::string line;
    while (std::getline(script, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "out") {
            write_all(1, expand(rest) + "\n");
        } else if (command == "err") {
            write_all(2, expand(rest) + "\n");
        } else if (command == "out-raw") {
            write_all(1, expand(rest));
        } else if (command == "err-raw") {
            write_all(2, expand(rest));
        } else if (command == "out-repeat") {
            const auto split = rest.find(' ');
            const std::string text =
                split == std::string::npos ? "" : expand(rest.substr(split + 1));
            long left = std::stol(rest.substr(0, split));
            std::string block;
            long per_block = 0;
            while (per_block < left && block.size() < 65536) {
                block += text;
                ++per_block;
            }
            while (per_block > 0 && left >= per_block) {
                write_all(1, block);
                left -= per_block;
            }
            for (; left > 0; --left) write_all(1, text);
        } else if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        } else if (command == "exit") {
            return std::stoi(rest);
        } else if (command == "exit-if-arg") {
            std::istringstream words(rest);
            std::string arg;
            int code = 0;
            words >> arg >> code;
            for (const auto& given : g_args) {
                if (given == expand(arg)) return code;
            }
        } else if (command == "grandchild") {
            const std::string pid_file = expand(rest);
            const pid_t pid = fork();
            if (pid == 0) {
                write_file(pid_file, std::to_string(getpid()));
                for (;;) pause();
            }
        } else if (command == "pid-to") {
            write_file(expand(rest), std::to_string(getpid()));
        } else if (command == "args-to") {
            std::string all;
            for (const auto& arg : g_args) all += arg + "\n";
            write_file(expand(rest), all);
        } else if (command == "stdin-to") {
            char buffer[256];
            const ssize_t n = read(0, buffer, sizeof buffer);
            write_file(expand(rest), n == 0 ? "eof" : std::string(buffer, n > 0 ? n : 0));
        } else if (command == "write") {
            const auto split = rest.find(' ');
            write_file(expand(rest.substr(0, split)),
                       split == std::string::npos ? "" : expand(rest.substr(split + 1)));
        } else {
            std::fprintf(stderr, "fake_tool: unknown command %s\n", command.c_str());
            return 98;
        }
    }
    return 0;
}
