/*
 * Splits command lines by shell-like quoting rules and runs a program with the resulting argument
 * vector, without a shell in between. A run goes from building and checking the arguments, through
 * an optional temporary file that collects the child's output, to starting the child and waiting
 * for its end or for an abort event. Failures before the child runs come back as errno-style
 * numbers, with a text added to the caller's list if there is one.
 */
#include "Core/Utils/Kestro.Core.Utils.RunProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Platform/Process/Kestro.Platform.Process.h"
#include "RTL/Kestro.RTL.StringList.h"
#include "RTL/Kestro.RTL.Sync.h"
#include "Core/Utils/Kestro.Core.Utils.Files.h"

namespace Kestro::Core {

// One pass over the bytes; quoted and bare stretches that touch build one word, so `a "b c"'d'`
// gives `a` and `b cd`. On failure `words` still holds the words finished before the error.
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
        // A moved-from string has an unspecified value, so it is emptied before the next word
        // starts.
        word.clear();
        inWord = false;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) {
        error = "Trailing backslash in command line";
        return false;
      }
      // A backslash before a line feed joins the lines: both characters vanish and no word begins,
      // while any other character is taken literally.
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
      // Set even when nothing was appended, so that `''` yields an empty argument instead of none.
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
        // Inside double quotes a backslash escapes only these five characters; before others it
        // stays, so `"a\d"` keeps its backslash while `"a\\d"` ends up with one.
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

// Builds the argument vector (see the header for the quote rule).
bool BuildArguments(const std::string& fileName, const std::string& params, std::vector<std::string>& argv,
                    std::string& error) {
  // With a quote in it, `fileName` is itself a command line: `"/opt/my app/run" -v` with params
  // `x` gives three arguments. Without one it is taken whole, so spaces and backslashes in a path
  // survive.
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
  // Without `wait` nobody would be there to read the file back, so `output` then receives start
  // failures only.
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
      // Saved first, because unlink may overwrite errno.
      int err = errno;
      ::unlink(outputFile.c_str());
      AddFailure(output, args[0], SysErrorMessage(err));
      return err;
    }
  }

  Kestro::Platform::TSpawnRequest request;
  request.Arguments = args;
  request.StartDir = startDir;
  if (capture) {
    // Both streams share one descriptor and so one file offset: neither overwrites the other's
    // text.
    request.StdOut = outFd;
    request.StdErr = outFd;
  }
  Kestro::Platform::TChildProcess child;
  int err = child.Start(request);
  if (err != 0) {
    if (capture) {
      ::close(outFd);
      ::unlink(outputFile.c_str());
    }
    AddFailure(output, args[0], SysErrorMessage(err));
    return err;
  }

  // Without `wait` the child goes to the reaper when `child` goes.
  if (!wait) return 0;

  int32_t result = 0;
  if (abortEvent != nullptr) {
    // poll skips a negative descriptor, so a child without one is checked through HasEnded every
    // 20 ms instead.
    pollfd fds[2] = {{child.PollDescriptor(), POLLIN, 0}, {abortEvent->GetPollDescriptor(), POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, child.PollDescriptor() < 0 ? 20 : -1);
      if (r < 0 && errno != EINTR) break;
      // Tested before the abort event: if both are ready, the child's own exit code wins.
      if ((fds[0].revents & POLLIN) || (child.PollDescriptor() < 0 && child.HasEnded())) {
        result = child.Reap().ExitCode();
        break;
      }
      if ((fds[1].revents & POLLIN) && abortEvent->WaitFor(0) == TWaitResult::wrSignaled) {
        // The kill comes before Reap, which waits for the child to end.
        child.KillTree();
        child.Reap();
        result = cRunProcessAborted;
        break;
      }
    }
  } else {
    result = child.Reap().ExitCode();
  }

  if (capture) {
    ::close(outFd);
    // After an abort the collected output is dropped and the list gains just this line.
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
