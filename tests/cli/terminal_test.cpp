// On a terminal the batch is shown live: a progress bar per running file,
// redrawn in place, and a summary table at the end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "fixtures.hpp"

extern char** environ;

namespace klarvo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct TerminalRun {
  int status = -1;
  std::string terminal;  // what the program wrote to its terminal (stderr)
  std::string out;       // standard output, redirected to a file
};

// Runs the program with stderr on a pseudo-terminal, reading it as it goes so
// the program never blocks on a full terminal buffer.
TerminalRun run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env_extra,
                            const fs::path& scratch) {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  const std::string slave_name = ::ptsname(master);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const fs::path out_file = scratch / "terminal.out";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, slave_name.c_str(), O_RDWR | O_NOCTTY, 0);

  std::vector<std::string> words{KLARVO_CLI_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), env_extra.begin(), env_extra.end());
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, KLARVO_CLI_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error) {
    ::close(master);
    return run;
  }

  int raw = 0;
  bool exited = false;
  for (int rounds = 0; rounds < 3000; ++rounds) {  // 60 s at most
    pollfd wait_for{master, POLLIN, 0};
    if (::poll(&wait_for, 1, 20) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.terminal.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
    }
    if (exited) break;
    exited = ::waitpid(pid, &raw, WNOHANG) == pid;
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &raw, 0);
  }
  ::close(master);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = testing::read_file(out_file);
  return run;
}

TEST(Terminal, ShowsLiveProgressAndASummary) {
  TempDir dir;
  // Halfway after the start, then a pause long enough for a redraw.
  testing::write_script(dir / "ffmpeg", R"(case " $* " in
  *" -progress "*) ;;
  *) echo "  Duration: 00:00:10.00, start: 0.000000, bitrate: 128 kb/s" >&2
     echo "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s" >&2
     exit 1 ;;
esac
for output; do :; done
echo out_time=00:00:05.000000
sleep 0.6
printf fixed > "$output")");
  testing::write_file(dir / "song.mp3", "input");
  testing::write_file(dir / "notes.txt", "text");

  const TerminalRun run = run_on_terminal({"process", (dir / "song.mp3").string(), (dir / "notes.txt").string()},
                                          {"KLARVO_FFMPEG=" + (dir / "ffmpeg").string(),
                                           "XDG_CACHE_HOME=" + (dir / "cache").string(), "TERM=xterm", "NO_COLOR=1"},
                                          dir.path());

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, (dir / "song.mp3").string() + ": done -> " + (dir / "song - fixed.mp3").string() + "\n");
  // The bar at 50 % (1 + 98 × 0.5), redrawn in place: cursor up, erase below.
  EXPECT_NE(run.terminal.find("██████████░░░░░░░░░░]  50%"), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find("ETA"), std::string::npos);
  EXPECT_NE(run.terminal.find("\x1b[2A\x1b[J"), std::string::npos);
  EXPECT_EQ(run.terminal.find("\x1b[0m"), std::string::npos) << "colour despite NO_COLOR";
  EXPECT_NE(run.terminal.find("failed: Only MP3 and M4A are supported."), std::string::npos);
  // The summary: one row per file and the totals.
  const auto table = run.terminal.find("File ");
  ASSERT_NE(table, std::string::npos) << run.terminal;
  const std::string summary = run.terminal.substr(table);
  EXPECT_NE(summary.find("done"), std::string::npos);
  EXPECT_NE(summary.find((dir / "song - fixed.mp3").string()), std::string::npos);
  EXPECT_NE(summary.find("2 files: 1 done, 1 failed"), std::string::npos) << summary;
  // This ffmpeg decodes nothing, so the file done has no analysis figures.
  EXPECT_TRUE(std::regex_search(summary, std::regex(R"(8–12 kHz +Loudness +Output)"))) << summary;
  EXPECT_TRUE(std::regex_search(summary, std::regex(R"(done +0:\d\d +n/a +n/a +/)"))) << summary;
}

TEST(Terminal, OneRealFileEndsWithItsAnalysisFigures) {
  TempDir dir;
  testing::make_audio(dir / "song.mp3", 3);
  const TerminalRun run = run_on_terminal({"process", "--preset", "strong", (dir / "song.mp3").string()},
                                          {"KLARVO_FFMPEG=" + testing::delivered_ffmpeg().string(),
                                           "XDG_CACHE_HOME=" + (dir / "cache").string(), "TERM=xterm", "NO_COLOR=1"},
                                          dir.path());
  EXPECT_EQ(run.status, 0) << run.terminal;
  const auto table = run.terminal.find("File ");
  ASSERT_NE(table, std::string::npos) << run.terminal;
  const std::string summary = run.terminal.substr(table);
  // The harsh band loses energy; the loudness change is some tenths of LU either way.
  EXPECT_TRUE(std::regex_search(summary, std::regex(R"(song\.mp3 +done +0:\d\d +-\d+\.\d dB +[-+]\d+\.\d LU +/)")))
      << summary;
  EXPECT_NE(summary.find("1 file: 1 done, 0 failed"), std::string::npos) << summary;
}

}  // namespace
}  // namespace klarvo
