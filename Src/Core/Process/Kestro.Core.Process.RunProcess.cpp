#include "Core/Process/Kestro.Core.Process.RunProcess.h"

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

namespace {

void AddFailure(TStringList* output, const std::string& program, const std::string& reason) {
  if (output) output->Add("Failed to execute program. Error : " + reason + " (\"" + program + "\")");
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

  Kestro::Platform::TSpawnRequest request;
  request.Arguments = args;
  request.StartDir = startDir;
  if (capture) {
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
    pollfd fds[2] = {{child.PollDescriptor(), POLLIN, 0}, {abortEvent->GetPollDescriptor(), POLLIN, 0}};
    for (;;) {
      int r = ::poll(fds, 2, child.PollDescriptor() < 0 ? 20 : -1);
      if (r < 0 && errno != EINTR) break;
      if ((fds[0].revents & POLLIN) || (child.PollDescriptor() < 0 && child.HasEnded())) {
        result = child.Reap().ExitCode();
        break;
      }
      if ((fds[1].revents & POLLIN) && abortEvent->WaitFor(0) == TWaitResult::wrSignaled) {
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
