#include "Core/Utils/Kestro.Core.Utils.RunProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "Platform/Environment/Kestro.Platform.Environment.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"

extern char** environ;

namespace Kestro::Core {

bool TrySplitCommandLine(std::string_view text, std::vector<std::string>& words, std::string& error) {
  words.clear();
  error.clear();
  std::string word;
  bool inWord = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) {
        error = "Trailing backslash in command line";
        return false;
      }
      if (text[i + 1] != '\n') {
        word += text[i + 1];
        inWord = true;
      }
      i += 2;
    } else if (c == '\'') {
      size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) {
        error = "Unterminated single quote in command line";
        return false;
      }
      word.append(text.substr(i + 1, end - i - 1));
      inWord = true;
      i = end + 1;
    } else if (c == '"') {
      ++i;
      inWord = true;
      for (;;) {
        if (i >= n) {
          error = "Unterminated double quote in command line";
          return false;
        }
        char d = text[i];
        if (d == '"') {
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < n &&
            (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' || text[i + 1] == '`' ||
             text[i + 1] == '\n')) {
          if (text[i + 1] != '\n') word += text[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return true;
}

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string error;
  if (!TrySplitCommandLine(text, words, error)) throw EArgumentException(error);
  return words;
}

namespace {

void AddFailure(TStringList* output, const std::string& program, const std::string& reason) {
  if (output) output->Add("Failed to execute program. Error : " + reason + " (\"" + program + "\")");
}

int32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int WaitPid(pid_t pid, int& status, int flags) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, flags);
    if (r >= 0 || errno != EINTR) return static_cast<int>(r);
  }
}

// Builds the argument vector (see the header for the quote rule).
bool BuildArguments(const std::string& fileName, const std::string& params, std::vector<std::string>& argv,
                    std::string& error) {
  if (fileName.find('"') != std::string::npos || fileName.find('\'') != std::string::npos) {
    if (!TrySplitCommandLine(fileName + " " + params, argv, error)) return false;
    if (argv.empty()) {
      error = "No program named in command line";
      return false;
    }
    return true;
  }
  std::vector<std::string> args;
  if (!TrySplitCommandLine(params, args, error)) return false;
  argv.clear();
  argv.push_back(fileName);
  argv.insert(argv.end(), args.begin(), args.end());
  return true;
}

}  // namespace

int32_t RunProcess(const std::string& fileName, const std::string& params, bool /*hide*/, bool wait,
                   const std::string& startDir, TStringList* output, TEvent* abortEvent) {
  std::vector<std::string> args;
  std::string error;
  if (fileName.empty()) {
    AddFailure(output, fileName, "No program given");
    return ENOENT;
  }
  if (!BuildArguments(fileName, params, args, error)) {
    AddFailure(output, fileName, error);
    return EINVAL;
  }
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) {
      // The system would cut the argument short at the NUL.
      AddFailure(output, args[0], "An argument contains a NUL character");
      return EINVAL;
    }
  }
  const bool capture = output != nullptr && wait;

  std::string outputFile;
  int outFd = -1;
  if (capture) {
    try {
      outputFile = TFileInfo::GetTemporaryFileName("qxo");
    } catch (const std::exception& e) {
      AddFailure(output, args[0], e.what());
      return EIO;
    }
    outFd = ::open(outputFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (outFd < 0) {
      int err = errno;
      ::unlink(outputFile.c_str());
      AddFailure(output, args[0], SysErrorMessage(err));
      return err;
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);
  }
  if (!startDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, startDir.c_str());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int err = 0;
  {
    // The child takes the environment as it is at this moment; the lock keeps
    // another thread from changing it while it is being copied.
    std::lock_guard<std::recursive_mutex> envLock(Kestro::Platform::TProcessEnvironment::Lock());
    err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);

  if (err != 0) {
    if (capture) {
      ::close(outFd);
      ::unlink(outputFile.c_str());
    }
    AddFailure(output, args[0], SysErrorMessage(err));
    return err;
  }

  if (!wait) {
    // Nobody waits for the child: reap it when it ends so that it leaves no
    // zombie behind.
    std::thread([pid] {
      int status = 0;
      WaitPid(pid, status, 0);
    }).detach();
    return 0;
  }

  int32_t result = 0;
  int status = 0;
  if (abortEvent != nullptr) {
    for (;;) {
      int r = WaitPid(pid, status, WNOHANG);
      if (r == pid) {
        result = ExitCodeOf(status);
        break;
      }
      if (r < 0) {
        result = -1;
        break;
      }
      if (abortEvent->WaitFor(20) == TWaitResult::wrSignaled) {
        ::kill(pid, SIGKILL);
        WaitPid(pid, status, 0);
        result = cRunProcessAborted;
        break;
      }
    }
  } else {
    result = WaitPid(pid, status, 0) == pid ? ExitCodeOf(status) : -1;
  }

  if (capture) {
    ::close(outFd);
    if (result == cRunProcessAborted) {
      output->Add("Process Terminated!");
    } else {
      try {
        output->SetText(TFileReader::LoadFromFile(outputFile));
      } catch (const std::exception&) {
        // The output could not be read: the list keeps its lines.
      }
    }
    ::unlink(outputFile.c_str());
  }
  return result;
}

}  // namespace Kestro::Core
